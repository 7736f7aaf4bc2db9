# Desktop integration (menu entry, icon, AppStream metainfo, manual page) and the checks of the
# Debian package, which debian/ builds (dpkg-buildpackage -us -uc -b).
#
#   cmake --install <build> --prefix <dir>      program, entry, icons, metainfo, manual page,
#                                               user unit, autostart example
include(GNUInstallDirs)

set(RECORDER_APP_ID "org.example.Recorder")
set(RECORDER_SCREENSHOT_URL "${RECORDER_HOME_PAGE}/screenshots" CACHE STRING
  "Address under which docs/screenshots is published, for the AppStream metainfo")
set(RECORDER_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging)
cmake_path(NORMAL_PATH RECORDER_PACKAGING_DIR)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)

install(FILES ${RECORDER_PACKAGING_DIR}/${RECORDER_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The SVG for any size, and the rendered PNGs for desktops that want bitmaps.
install(FILES ${RECORDER_PACKAGING_DIR}/icons/${RECORDER_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY ${RECORDER_PACKAGING_DIR}/icons/hicolor
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
  FILES_MATCHING PATTERN "*.png")

configure_file(${RECORDER_PACKAGING_DIR}/${RECORDER_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/${RECORDER_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${RECORDER_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page, compressed without a time stamp, so rebuilding gives the same bytes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RECORDER_PACKAGING_DIR}/recorder.1)
execute_process(COMMAND gzip -9 -n -c ${RECORDER_PACKAGING_DIR}/recorder.1
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/recorder.1.gz RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress packaging/recorder.1")
endif()
install(FILES ${CMAKE_BINARY_DIR}/packaging/recorder.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The service: a systemd user unit template, one instance per camera, that runs the installed
# program without a window; and an autostart entry to copy for monitoring in the window. The unit
# names the program by the prefix configured (a later --prefix does not change it).
set(RECORDER_BINARY ${CMAKE_INSTALL_FULL_BINDIR}/recorder)
configure_file(${RECORDER_PACKAGING_DIR}/systemd/recorder-monitor@.service.in
  ${CMAKE_BINARY_DIR}/packaging/recorder-monitor@.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/recorder-monitor@.service
  DESTINATION lib/systemd/user)
# Beside the Debian package's other documents.
install(FILES ${RECORDER_PACKAGING_DIR}/recorder-autostart.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/camera-avi-recorder/examples)

if(BUILD_TESTING)
  add_subdirectory(tests/packaging)
endif()
