# cmake -DLIBRARY=<file> -DVERSION=<text> -DOUTPUT=<header> -P WriteLibraryIdentity.cmake
# Writes the header only when its text changes, so relinking the library to
# the same bytes recompiles nothing.
file(SHA256 "${LIBRARY}" digest)
string(TOLOWER "${digest}" digest)
set(text "#pragma once

// Written by the build from the whisper library it built; never edit.
#define VELMORA_WHISPER_LIBRARY_VERSION \"${VERSION}\"
#define VELMORA_WHISPER_LIBRARY_SHA256 \"${digest}\"
")
set(current "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" current)
endif()
if(NOT current STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
