#!/usr/bin/env bash
# Refreshes the README's screenshots from the end-to-end tests: the main window recording the
# test pattern, and the capture settings dialog; and the software centres' larger ones
# (scripts/store-screenshots.py). Installs and builds as needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/build.sh
(cd build && ctest --output-on-failure -R 'e2e_test_(single_recording|settings_dialog)$')
mkdir -p docs/screenshots
cp build/test-output/test_single_recording/readme_main_window.png docs/screenshots/main-window.png
cp build/test-output/test_settings_dialog/02_settings_dialog_only.png docs/screenshots/settings-dialog.png
scripts/store-screenshots.py build/src/app/recorder
echo "refresh-screenshots: docs/screenshots/ updated"
