# The Debian package of the application, made by CPack from the installation
# of the "application" component (the development component stays out):
#
#   cpack --config <build>/CPackConfig.cmake -B <folder>
#
# writes <folder>/velmora_<version>_amd64.deb. It installs under /usr as
# `cmake --install` lays out any prefix (the program in /usr/bin, its workers
# and the whisper libraries in /usr/lib/velmora, the data in
# /usr/share/velmora, the desktop entry, icons and AppStream file where the
# desktop looks for them); its dependencies are read from the programs and
# libraries by dpkg-shlibdeps. Its only maintainer scripts are the ldconfig
# calls CPack adds for any library below /usr/lib; the desktop's menu and
# icon caches follow it through the triggers of the packages that own them,
# so removing it leaves none of its files behind.

# Who answers for the package, "Name <address>"; the default names no one.
set(VELMORA_PACKAGE_MAINTAINER "Velmora packagers <packagers@velmora.invalid>" CACHE STRING
    "Maintainer of the Debian package")

# What Debian asks of every package beside its files: the notices of what it
# ships (whisper.cpp's licence travels with its libraries) and the
# changelog, compressed as Debian compresses it.
execute_process(
  COMMAND date -u -R -d "${VELMORA_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE VELMORA_RELEASE_DATE_RFC2822
  OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(package_documents ${PROJECT_BINARY_DIR}/share/doc/velmora)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/changelog.in ${package_documents}/changelog @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/copyright.in ${package_documents}/copyright @ONLY)
file(READ ${VELMORA_WHISPER_SOURCE_DIR}/LICENSE whisper_licence)
file(APPEND ${package_documents}/copyright "${whisper_licence}")
find_program(VELMORA_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${package_documents}/changelog.gz
  COMMAND ${VELMORA_GZIP} -9 -n -k -f ${package_documents}/changelog
  DEPENDS ${package_documents}/changelog
  COMMENT "Compressing the package changelog"
  VERBATIM)
add_custom_target(velmora_package_documents ALL DEPENDS ${package_documents}/changelog.gz)
install(FILES ${package_documents}/copyright ${package_documents}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "on-device dictation for the Linux desktop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velmora is a tray program for dictation: press a global shortcut, speak, and\n"
    "the text appears in the field you were typing in. The recording, the\n"
    "transcription and the clean-up (filler words, text snippets, voice commands,\n"
    "your own vocabulary) all happen on the machine, in two worker programs that\n"
    "run the speech models.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};Velmora;application;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs use at run time without linking it: the OpenBLAS builds
# the programs that run models load in place of the reference BLAS libtorch
# links (the OpenMP one where it is installed), the session's accessibility
# bus and a PulseAudio server for the microphone.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libopenblas0-pthread, libopenblas0-openmp, at-spi2-core, pulseaudio | pipewire-pulse")
include(CPack)
