# Install layout and the Debian package (cpack -G DEB). The virtual dongle,
# the test tools and the stand-in bridge library are never installed.
include(GNUInstallDirs)

install(TARGETS Marlix marlix-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT marlix)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/marlix.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT marlix)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/marlix.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT marlix)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/marlix COMPONENT marlix)
# Debian wants the changelog compressed without a time stamp.
set(_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
set(MARLIX_DEB_RELEASE 1)
file(WRITE ${_changelog} "marlix (${PROJECT_VERSION}-${MARLIX_DEB_RELEASE}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- Marlix developers <maintainers@marlix.invalid>  Sat, 12 Dec 2026 00:00:00 +0000\n")
add_custom_command(OUTPUT ${_changelog}.gz
  COMMAND gzip -n -9 -c ${_changelog} > ${_changelog}.gz
  DEPENDS ${_changelog} VERBATIM)
add_custom_target(marlix_changelog ALL DEPENDS ${_changelog}.gz)
install(FILES ${_changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/marlix COMPONENT marlix)

set(CPACK_PACKAGE_NAME marlix)
set(CPACK_PACKAGE_VENDOR "Marlix developers")
set(CPACK_PACKAGE_CONTACT "Marlix developers <maintainers@marlix.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tool for wireless screen-sharing dongles")
set(CPACK_PACKAGE_DESCRIPTION "Marlix captures a dongle's logs over its MQTT command channel and FTP,
pairs it with a Wi-Fi network, updates its firmware over raw HID or TLS and
runs XML-described stress tests with a serial switch fixture. It comes with
the headless companion marlix-cli and the logging library fennic.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${MARLIX_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libfennic ships in the package: its shlibs entry, and an ldconfig trigger
# rather than maintainer scripts that call ldconfig.
set(_control ${CMAKE_BINARY_DIR}/packaging/control)
get_target_property(_fennic_soversion fennic SOVERSION)
file(WRITE ${_control}/shlibs "libfennic ${_fennic_soversion} marlix (>= ${PROJECT_VERSION})\n")
file(WRITE ${_control}/triggers "activate-noawait ldconfig\n")
# Our own (empty) scripts keep CPack from adding ldconfig calls of its own.
foreach(_script postinst postrm)
  file(WRITE ${_control}/${_script} "#!/bin/sh\nset -e\nexit 0\n")
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${_control}/shlibs;${_control}/triggers;${_control}/postinst;${_control}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The QML modules the pages import are loaded at run time, so the library
# scan cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml-module-qtquick2, qml-module-qtquick-window2, qml-module-qtquick-layouts, qml-module-qtquick-controls, qml-module-qtquick-controls2, qml-module-qtquick-dialogs, qml-module-qtquick-templates2, qml-module-qtqml-models2, qml-module-qt-labs-folderlistmodel, qml-module-qt-labs-settings, libqt5svg5, iputils-ping, iproute2")
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)
