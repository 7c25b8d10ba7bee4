# Configures the manifest pins of PINS_FILE the way the build does, so a test
# can see whether a release configure accepts them.
#
#   cmake -DVELMORA_RELEASE=ON -DPINS_FILE=<pins> -DHEADER=<header>
#         [-DWITH_PLACEHOLDER=ON] -P ReleasePinsCheck.cmake
#
# WITH_PLACEHOLDER puts the placeholder digest into the first entry.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../pins/ParakeetManifestHeader.cmake)
include(${PINS_FILE})
if(WITH_PLACEHOLDER)
  list(GET VELMORA_PARAKEET_V3_MANIFEST 0 first)
  string(REGEX REPLACE "\\|[0-9a-f]+$" "|${VELMORA_PARAKEET_PLACEHOLDER_DIGEST}" first "${first}")
  list(REMOVE_AT VELMORA_PARAKEET_V3_MANIFEST 0)
  list(INSERT VELMORA_PARAKEET_V3_MANIFEST 0 "${first}")
endif()
velmora_parakeet_manifest_header("${HEADER}" "${PINS_FILE}")
velmora_parakeet_require_release_manifest()
message(STATUS "release pins accepted")
