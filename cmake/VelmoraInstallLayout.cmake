# Where the programs and their files go. The build tree runs as it stands:
# the application in "bin", its worker programs in "bin/Helpers", the whisper
# libraries in "lib/velmora", the shared data in "share/velmora". An
# installation keeps "bin" for the application alone: the worker programs
# are nobody's command, so they go with the whisper libraries into the
# program's private library folder ("lib/velmora", as Debian and the FHS
# have it for a program's internal executables), where the application
# looks for them relative to its own folder. Both layouts can be moved as a
# whole.
include(GNUInstallDirs)

# Every install rule without a component of its own installs the
# application; the libraries for other programs are the "development"
# component.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME application)
# Folders made by an installation are readable by everyone, whatever the
# umask of whoever installs or packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The application's identity on the desktop: the name of its desktop entry,
# its icon, its AppStream component and its autostart entry.
set(VELMORA_APPLICATION_ID com.velmora.app)

set(VELMORA_HELPERS_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin/Helpers)
set(VELMORA_PRIVATE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/velmora)

set(VELMORA_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/velmora)
set(VELMORA_INSTALL_HELPERSDIR ${VELMORA_INSTALL_PRIVATE_LIBDIR})
# Where the installed application looks for its workers, relative to its
# own folder ("../lib/velmora").
file(RELATIVE_PATH VELMORA_INSTALL_BINDIR_TO_HELPERSDIR
     ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${VELMORA_INSTALL_HELPERSDIR})
# How an installed worker program finds the private libraries: relative to
# its own folder, so that the installation can be moved as a whole.
file(RELATIVE_PATH VELMORA_INSTALL_HELPERS_TO_PRIVATE_LIBDIR
     ${CMAKE_INSTALL_PREFIX}/${VELMORA_INSTALL_HELPERSDIR} ${CMAKE_INSTALL_PREFIX}/${VELMORA_INSTALL_PRIVATE_LIBDIR})
if(VELMORA_INSTALL_HELPERS_TO_PRIVATE_LIBDIR STREQUAL "")
  set(VELMORA_INSTALL_HELPERS_RPATH "$ORIGIN")
else()
  set(VELMORA_INSTALL_HELPERS_RPATH "$ORIGIN/${VELMORA_INSTALL_HELPERS_TO_PRIVATE_LIBDIR}")
endif()
