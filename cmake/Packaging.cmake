# Desktop integration (menu entry, icon, AppStream metainfo, manual page) and the checks of the
# Debian package, which debian/ builds (dpkg-buildpackage -us -uc -b).
#
#   cmake --install <build> --prefix <dir>      program, entry, icons, metainfo, manual page,
#                                               user unit, autostart example
include(GNUInstallDirs)

set(RECORDER_APP_ID "org.example.Recorder")
# The metainfo names a home page and screenshots only where they are really published: software
# centres and "appstreamcli validate" fetch them. The program has no public site yet, so both
# are empty and left out; a build for a site sets them.
set(RECORDER_METAINFO_HOMEPAGE "" CACHE STRING "Public home page for the AppStream metainfo; empty: none")
set(RECORDER_METAINFO_SCREENSHOTS_URL "" CACHE STRING
  "Address under which docs/screenshots is published, for the AppStream metainfo; empty: none")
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

# Writes the metainfo with the given addresses; an empty one leaves its element out.
function(recorder_metainfo output homepage screenshots)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${RECORDER_PACKAGING_DIR}/${RECORDER_APP_ID}.metainfo.xml.in)
  file(READ ${RECORDER_PACKAGING_DIR}/${RECORDER_APP_ID}.metainfo.xml.in content)
  if(NOT screenshots)
    string(REGEX REPLACE "\n  <!-- docs/screenshots[^>]*-->\n  <screenshots>.*</screenshots>\n" "" content "${content}")
  endif()
  if(NOT homepage)
    string(REGEX REPLACE "\n  <!-- Left out without a public home page[^>]*-->\n  <url type=\"homepage\">[^\n]*" ""
      content "${content}")
  endif()
  set(RECORDER_METAINFO_HOMEPAGE "${homepage}")
  set(RECORDER_METAINFO_SCREENSHOTS_URL "${screenshots}")
  string(CONFIGURE "${content}" content @ONLY)
  file(CONFIGURE OUTPUT ${output} CONTENT "${content}" @ONLY)
endfunction()
recorder_metainfo(${CMAKE_BINARY_DIR}/packaging/${RECORDER_APP_ID}.metainfo.xml
  "${RECORDER_METAINFO_HOMEPAGE}" "${RECORDER_METAINFO_SCREENSHOTS_URL}")
# The same with a site, for the tests: both forms must validate.
recorder_metainfo(${CMAKE_BINARY_DIR}/packaging/published.metainfo.xml
  "https://recorder.example.net" "https://recorder.example.net/screenshots")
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
# The README is what the main window's link opens when the program has no site.
install(FILES ${RECORDER_PACKAGING_DIR}/../README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/camera-avi-recorder)
# Beside the Debian package's other documents.
install(FILES ${RECORDER_PACKAGING_DIR}/recorder-autostart.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/camera-avi-recorder/examples)

# The package's own build turns these off: they check, and one of them builds, the package.
option(RECORDER_PACKAGING_TESTS "Test the desktop integration and the Debian package" ON)
if(BUILD_TESTING AND RECORDER_PACKAGING_TESTS)
  add_subdirectory(tests/packaging)
endif()
