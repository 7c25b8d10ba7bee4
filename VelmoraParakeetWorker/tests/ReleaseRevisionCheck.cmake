# Reads the model revisions the way the build does, so a test can see
# whether a release configure accepts them.
#
#   cmake -DVELMORA_RELEASE=ON -DVELMORA_PARAKEET_V3_MODEL_REVISION=...
#         -DVELMORA_PARAKEET_ULTRA_MODEL_REVISION=... -P ReleaseRevisionCheck.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../worker-protocol/pins/ParakeetPins.cmake)
message(STATUS "release revisions accepted")
