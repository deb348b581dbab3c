# The Windows layout: one folder with the programs, fennic.dll and, put there by
# tools/windows/package.sh, the DLLs, Qt plugins and QML modules they load. The
# build's bin folder gets a qt.conf naming the dependencies' prefix, so the
# programs also run from the build tree under Wine.
install(TARGETS Marlix marlix-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT marlix)

file(TO_CMAKE_PATH "${MARLIX_WIN64_PREFIX}" _deps)
file(WRITE ${PROJECT_BINARY_DIR}/bin/qt.conf
  "[Paths]\nPrefix=Z:${_deps}\nPlugins=plugins\nQml2Imports=qml\n")
