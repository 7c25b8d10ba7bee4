# Where the programs and their files go, in the build tree as in an
# installation, so that the build tree runs as an installed tree does: the
# application in "bin", its worker programs in "bin/Helpers" where it looks
# for them, the whisper libraries in a library folder of their own, the
# shared data in "share/velmora".
include(GNUInstallDirs)

set(VELMORA_HELPERS_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin/Helpers)
set(VELMORA_PRIVATE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/velmora)

set(VELMORA_INSTALL_HELPERSDIR ${CMAKE_INSTALL_BINDIR}/Helpers)
set(VELMORA_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/velmora)
# How an installed worker program finds the private libraries: relative to
# its own folder, so that the installation can be moved as a whole.
file(RELATIVE_PATH VELMORA_INSTALL_HELPERS_TO_PRIVATE_LIBDIR
     ${CMAKE_INSTALL_FULL_BINDIR}/Helpers ${CMAKE_INSTALL_FULL_LIBDIR}/velmora)
