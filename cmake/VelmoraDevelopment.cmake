# The libraries for other programs, built with VELMORA_INSTALL_DEVELOPMENT
# and installed as the "development" component
# (`cmake --install <build> --component development`):
#
#   libvelmora-text-normalization.so  the text normalization engine behind
#       its C interface; pkg-config "velmora-text-normalization", CMake
#       package VelmoraTextNormalization (VelmoraTextNormalization::TextNormalization)
#   libkorvane.so  the speech package with the platform layers it is built
#       on; CMake package Korvane (Korvane::Korvane)
#
# with their headers in include/velmora. Each library is made of the static
# libraries the application links, taken whole, and exports its public
# interface alone: the text normalization engine its C functions, the speech
# package its own namespace and the platform layers' (whose headers its
# headers include). libtorch, oneDNN, Qt, OpenFST, FFTW, libcurl and the
# other engines stay inside, as dependencies of the library file only. The
# speech package's library loads the engine's library rather than holding a
# second copy, so the process-wide custom rules are one set for both.

include(CMakePackageConfigHelpers)

set(development_files ${CMAKE_CURRENT_LIST_DIR}/development)
set(development_build ${PROJECT_BINARY_DIR}/development)
set(VELMORA_INSTALL_DEVELOPMENT_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/velmora)
set(VELMORA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake)

# velmora_shared_library(<target> EXPORT_NAME <name> OUTPUT_NAME <name> VERSION <version>
#                        EXPORTS <version script> ARCHIVES <static libraries...> [LIBRARIES <libraries...>])
#
# A shared library of the static libraries ARCHIVES linked whole, with the
# shared LIBRARIES, exporting what the version script EXPORTS names. A version below 1.0 puts its minor number
# into the SONAME: an interface that is not stable yet may change with it.
function(velmora_shared_library target)
  cmake_parse_arguments(ARG "" "EXPORT_NAME;OUTPUT_NAME;VERSION;EXPORTS" "ARCHIVES;LIBRARIES" ${ARGN})
  add_library(${target} SHARED ${development_files}/SharedLibrary.cpp)
  string(REPLACE "." ";" parts "${ARG_VERSION}")
  list(GET parts 0 major)
  list(GET parts 1 minor)
  if(major EQUAL 0)
    set(soversion ${major}.${minor})
  else()
    set(soversion ${major})
  endif()
  # Each archive once, whole; named again after that as targets, they bring
  # in what they depend on, and their members, all loaded already, are not
  # taken a second time.
  set(whole)
  foreach(archive IN LISTS ARG_ARCHIVES)
    list(APPEND whole $<TARGET_FILE:${archive}>)
  endforeach()
  target_link_libraries(${target} PRIVATE -Wl,--whole-archive ${whole} -Wl,--no-whole-archive ${ARG_LIBRARIES}
                                          ${ARG_ARCHIVES})
  # The default linker: gold leaves global every symbol that a shared
  # library linked in refers to (libtorch's inline statics, the standard
  # library's string members), whatever the version script says.
  target_link_options(${target} PRIVATE -fuse-ld=bfd "LINKER:--version-script=${ARG_EXPORTS}" "LINKER:--no-undefined")
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${VELMORA_INSTALL_DEVELOPMENT_INCLUDEDIR}>)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    EXPORT_NAME ${ARG_EXPORT_NAME}
    VERSION ${ARG_VERSION}
    SOVERSION ${soversion}
    LINK_DEPENDS ${ARG_EXPORTS}
    LIBRARY_OUTPUT_DIRECTORY ${development_build}/lib)
endfunction()

# The platform layers the given targets are built on, each once.
function(velmora_platform_layers_of result)
  set(queue ${ARGN})
  set(seen)
  set(layers)
  while(queue)
    list(POP_FRONT queue item)
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    if(item MATCHES "^platform_")
      list(APPEND layers ${item})
    endif()
    get_target_property(dependencies ${item} LINK_LIBRARIES)
    if(dependencies)
      list(APPEND queue ${dependencies})
    endif()
  endwhile()
  set(${result} ${layers} PARENT_SCOPE)
endfunction()

# The text normalization engine: its C interface and, inside, the engine
# with the platform layers it uses.
velmora_shared_library(text_normalization_shared
  EXPORT_NAME TextNormalization
  OUTPUT_NAME velmora-text-normalization
  VERSION ${TEXT_NORMALIZATION_VERSION}
  EXPORTS ${development_files}/text-normalization.map
  ARCHIVES text_normalization_c)

# The speech package: every library of Korvane/CMakeLists.txt and the
# platform layers below them, taken whole, so that every function their
# headers declare is there.
get_property(korvane_targets DIRECTORY ${PROJECT_SOURCE_DIR}/Korvane PROPERTY BUILDSYSTEM_TARGETS)
set(korvane_archives)
foreach(candidate IN LISTS korvane_targets)
  get_target_property(type ${candidate} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    list(APPEND korvane_archives ${candidate})
  endif()
endforeach()
velmora_platform_layers_of(korvane_platform_layers ${korvane_archives})
velmora_shared_library(korvane_shared
  EXPORT_NAME Korvane
  OUTPUT_NAME korvane
  VERSION ${PROJECT_VERSION}
  EXPORTS ${development_files}/korvane.map
  LIBRARIES text_normalization_shared
  ARCHIVES ${korvane_archives} ${korvane_platform_layers})
target_compile_features(korvane_shared INTERFACE cxx_std_20)
# It loads the engine's library; the engine's static libraries stay out.
set_target_properties(korvane_shared PROPERTIES VELMORA_LOADS_TEXT_NORMALIZATION_LIBRARY ON)
# Installed, it finds the engine's library beside itself.
set_target_properties(korvane_shared PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS text_normalization_shared EXPORT VelmoraTextNormalizationTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development NAMELINK_COMPONENT development)
install(TARGETS korvane_shared EXPORT KorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development NAMELINK_COMPONENT development)

install(CODE "
  set(VELMORA_HEADER_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(VELMORA_HEADER_DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VELMORA_INSTALL_DEVELOPMENT_INCLUDEDIR}\")
  include(\"${development_files}/InstallHeaders.cmake\")"
  COMPONENT development)

# The CMake packages.
foreach(package Korvane VelmoraTextNormalization)
  if(package STREQUAL "Korvane")
    set(package_version ${PROJECT_VERSION})
  else()
    set(package_version ${TEXT_NORMALIZATION_VERSION})
  endif()
  install(EXPORT ${package}Targets NAMESPACE ${package}:: DESTINATION ${VELMORA_INSTALL_CMAKEDIR}/${package}
          COMPONENT development)
  configure_package_config_file(${development_files}/${package}Config.cmake.in
    ${development_build}/${package}Config.cmake
    INSTALL_DESTINATION ${VELMORA_INSTALL_CMAKEDIR}/${package})
  # Below 1.0 a minor version may change the interface, as the SONAME says.
  write_basic_package_version_file(${development_build}/${package}ConfigVersion.cmake
    VERSION ${package_version} COMPATIBILITY SameMinorVersion)
  install(FILES ${development_build}/${package}Config.cmake ${development_build}/${package}ConfigVersion.cmake
          DESTINATION ${VELMORA_INSTALL_CMAKEDIR}/${package} COMPONENT development)
endforeach()

# The pkg-config file of the C interface, relative to its own folder so that
# the installation can be moved.
file(RELATIVE_PATH VELMORA_PKGCONFIG_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VELMORA_PKGCONFIG_TO_PREFIX "${VELMORA_PKGCONFIG_TO_PREFIX}")
configure_file(${development_files}/velmora-text-normalization.pc.in
  ${development_build}/velmora-text-normalization.pc @ONLY)
install(FILES ${development_build}/velmora-text-normalization.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
