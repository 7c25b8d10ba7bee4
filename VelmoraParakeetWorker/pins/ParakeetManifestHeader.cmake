# Turns the manifest lists VELMORA_PARAKEET_V3_MANIFEST and
# VELMORA_PARAKEET_ULTRA_MANIFEST (see ParakeetManifestPins.cmake) into a C++
# header. Used at configure time for the program and, in script mode, at
# build time for the test flavour, whose lists come from generated fixtures.

set(VELMORA_PARAKEET_PLACEHOLDER_DIGEST "0000000000000000000000000000000000000000000000000000000000000000")

# velmora_parakeet_manifest_header(<header> <source>)
# Checks every entry, writes <header> (touching it only when its text
# changes) and sets VELMORA_PARAKEET_MANIFEST_HAS_PLACEHOLDERS in the caller.
# <source> names the pins file in the header's comment.
function(velmora_parakeet_manifest_header header source)
  set(has_placeholders false)
  foreach(variant IN ITEMS V3 ULTRA)
    set(list_name VELMORA_PARAKEET_${variant}_MANIFEST)
    set(entries "")
    set(count 0)
    foreach(entry IN LISTS ${list_name})
      string(REPLACE "|" ";" fields "${entry}")
      list(LENGTH fields field_count)
      if(NOT field_count EQUAL 3)
        message(FATAL_ERROR "${list_name}: \"${entry}\" is not \"<relative path>|<byte count>|<SHA-256>\"")
      endif()
      list(GET fields 0 path)
      list(GET fields 1 byte_count)
      list(GET fields 2 digest)
      # The paths become C++ string literals and paths below the model
      # folder, so only plain names are taken, and no "." or ".." step.
      if(NOT path MATCHES "^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*$" OR path MATCHES "(^|/)\\.\\.?(/|$)")
        message(FATAL_ERROR "${list_name}: \"${path}\" is not a relative path below the model folder")
      endif()
      if(NOT byte_count MATCHES "^[0-9]+$")
        message(FATAL_ERROR "${list_name}: the byte count of \"${path}\" is not a number: \"${byte_count}\"")
      endif()
      string(LENGTH "${digest}" digest_length)
      if(NOT digest MATCHES "^[0-9a-f]+$" OR NOT digest_length EQUAL 64)
        message(FATAL_ERROR
          "${list_name}: the digest of \"${path}\" must be 64 lower-case hexadecimal characters, not \"${digest}\"")
      endif()
      if(digest STREQUAL VELMORA_PARAKEET_PLACEHOLDER_DIGEST)
        set(has_placeholders true)
      endif()
      string(APPEND entries "        Entry{\"${path}\", ${byte_count}, \"${digest}\"},\n")
      math(EXPR count "${count} + 1")
    endforeach()
    if(count EQUAL 0)
      message(FATAL_ERROR "${list_name} is empty")
    endif()
    set(${variant}_ENTRIES "${entries}")
    set(${variant}_COUNT ${count})
  endforeach()

  set(text "#pragma once

// Generated from ${source}; change the values there, never here.

#include <array>
#include <cstdint>
#include <string_view>

namespace velmora::worker {

struct ApprovedModelManifestPins {
    struct Entry {
        std::string_view relativePath;
        std::int64_t byteCount;
        std::string_view sha256;
    };

    static constexpr std::array<Entry, ${V3_COUNT}> v3Int8 = {
${V3_ENTRIES}    };

    static constexpr std::array<Entry, ${ULTRA_COUNT}> ultraInt8 = {
${ULTRA_ENTRIES}    };

    // True while a digest is still the pins file's placeholder.
    static constexpr bool havePlaceholders = ${has_placeholders};
};

} // namespace velmora::worker
")
  file(WRITE "${header}.new" "${text}")
  configure_file("${header}.new" "${header}" COPYONLY)
  file(REMOVE "${header}.new")
  set(VELMORA_PARAKEET_MANIFEST_HAS_PLACEHOLDERS ${has_placeholders} PARENT_SCOPE)
endfunction()

# A release must carry real pins: refuses to go on while the manifests hold a
# placeholder digest.
function(velmora_parakeet_require_release_manifest)
  if(VELMORA_RELEASE AND VELMORA_PARAKEET_MANIFEST_HAS_PLACEHOLDERS)
    message(FATAL_ERROR "VELMORA_RELEASE: the Parakeet model manifests still hold placeholder digests; "
                        "fill in VelmoraParakeetWorker/pins/ParakeetManifestPins.cmake first")
  endif()
endfunction()
