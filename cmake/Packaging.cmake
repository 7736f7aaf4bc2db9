# Desktop integration (menu entry, icon, AppStream metainfo, manual page) and the Debian package.
#
#   cmake --install <build> --prefix <dir>      program, entry, icons, metainfo, manual page
#   cpack --config <build>/CPackConfig.cmake    recorder_<version>-<revision>_<arch>.deb
include(GNUInstallDirs)

set(RECORDER_APP_ID "org.example.Recorder")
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

# Manual page, and the copyright and changelog files that every Debian package carries in its
# documentation folder. Compressed without a time stamp, so rebuilding gives the same bytes.
function(recorder_gzip source output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND gzip -9 -n -c ${source} OUTPUT_FILE ${output} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
endfunction()
recorder_gzip(${RECORDER_PACKAGING_DIR}/recorder.1 ${CMAKE_BINARY_DIR}/packaging/recorder.1.gz)
recorder_gzip(${RECORDER_PACKAGING_DIR}/debian/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/recorder.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${RECORDER_PACKAGING_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- Debian package ---------------------------------------------------------------------------
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "recorder")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Video Recorder developers")
set(CPACK_PACKAGE_CONTACT "Video Recorder developers <recorder@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "records a camera's live picture to AVI files")
set(CPACK_PACKAGE_HOMEPAGE_URL ${RECORDER_HOME_PAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# The build type keeps debug information; the package does not need it.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Debian revision comes from the newest changelog entry, "recorder (0.1.0-1) ...".
file(STRINGS ${RECORDER_PACKAGING_DIR}/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^recorder \\(([^)]+)-([0-9]+)\\)")
  message(FATAL_ERROR "packaging/debian/changelog does not start with \"recorder (<version>-<revision>)\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(WARNING "packaging/debian/changelog is for ${CMAKE_MATCH_1}, the program is ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# CPack puts the summary above this as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Video Recorder shows the live picture of a V4L2 camera or capture card, or of
a built-in test pattern when no camera is present, and records it to AVI
files: single recordings started with F1 and stopped with F4, and monitoring,
back-to-back recordings of a chosen length into a folder. Every file stays
playable when the disk fills up or the camera is lost.

The user interface is in Traditional Chinese.")
# Libraries are found by dpkg-shlibdeps; the Ming font for the Chinese texts is loaded by
# name at run time, so no tool can see that it is needed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming")
# A V4L2 device is the point of the program, but the test pattern works without one;
# Wayland sessions show it natively with Qt's Wayland plugin.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland, v4l-utils")

include(CPack)

if(BUILD_TESTING)
  # Validates the entry and metainfo, builds the .deb, installs it into an empty temporary
  # folder tree and checks its files, its dependencies and that the installed program starts.
  add_test(NAME packaging_deb
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tests/packaging/check-package.sh
      ${CMAKE_BINARY_DIR} ${RECORDER_PACKAGING_DIR} ${RECORDER_APP_ID} ${PROJECT_VERSION})
  set_tests_properties(packaging_deb PROPERTIES LABELS packaging TIMEOUT 180)
endif()
