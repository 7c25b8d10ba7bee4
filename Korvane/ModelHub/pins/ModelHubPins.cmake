# Model-hub settings of the speech package's repository catalogue that only a
# packager can supply: the organisation that publishes the vireon 2.5 model
# set, and the two repositories that are fetched at a fixed commit instead of
# "main". Supply them here or on the command line
# (-DKORVANE_VIREON25_REPOSITORY_OWNER=...), without touching any code.
#
# !!! PLACEHOLDERS !!! The values below are not real. They only keep the
# catalogue well-formed until the real settings are filled in; with them the
# vireon 2.5 and diarizer repositories cannot be downloaded.

if(NOT DEFINED KORVANE_VIREON25_REPOSITORY_OWNER)
  # PLACEHOLDER: model-hub organisation that publishes vireon-2.5-coreml
  set(KORVANE_VIREON25_REPOSITORY_OWNER "vireon25-owner-placeholder")
endif()

if(NOT DEFINED KORVANE_VIREON25_PINNED_REVISION)
  # PLACEHOLDER: commit of vireon-2.5-coreml
  set(KORVANE_VIREON25_PINNED_REVISION "deadbeef00000000000000000000000000000025")
endif()

if(NOT DEFINED KORVANE_DIARIZER_PINNED_REVISION)
  # PLACEHOLDER: commit of speaker-diarization-coreml
  set(KORVANE_DIARIZER_PINNED_REVISION "deadbeef000000000000000000000000000000d1")
endif()

# Not a pin but a deployment setting: the model hub every address is built
# on unless the environment or the program names another. Scheme and host,
# optionally a port, without a trailing slash.
set(KORVANE_MODEL_HUB_BASE_URL "https://huggingface.co" CACHE STRING
    "Base address of the public model hub used by the speech package")
if(NOT KORVANE_MODEL_HUB_BASE_URL MATCHES "^https?://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$")
  message(FATAL_ERROR "KORVANE_MODEL_HUB_BASE_URL is not a base address: \"${KORVANE_MODEL_HUB_BASE_URL}\"")
endif()

# The placeholder values above, so the build can tell when they are still in use.
set(KORVANE_MODEL_HUB_PLACEHOLDER_PINS
  "vireon25-owner-placeholder"
  "deadbeef00000000000000000000000000000025"
  "deadbeef000000000000000000000000000000d1"
)

# The owner becomes the first segment of a repository path and of every URL
# built from it, so only a plain name is taken.
if(NOT KORVANE_VIREON25_REPOSITORY_OWNER MATCHES "^[A-Za-z0-9][A-Za-z0-9._-]*$")
  message(FATAL_ERROR
    "KORVANE_VIREON25_REPOSITORY_OWNER is not a repository owner name: \"${KORVANE_VIREON25_REPOSITORY_OWNER}\"")
endif()

foreach(pin IN ITEMS KORVANE_VIREON25_PINNED_REVISION KORVANE_DIARIZER_PINNED_REVISION)
  string(LENGTH "${${pin}}" pin_length)
  if(NOT "${${pin}}" MATCHES "^[0-9a-f]+$" OR NOT pin_length EQUAL 40)
    message(FATAL_ERROR "${pin} must be 40 lower-case hexadecimal characters, not \"${${pin}}\"")
  endif()
endforeach()

set(KORVANE_MODEL_HUB_PINS_ARE_PLACEHOLDERS false)
foreach(pin IN ITEMS KORVANE_VIREON25_REPOSITORY_OWNER KORVANE_VIREON25_PINNED_REVISION KORVANE_DIARIZER_PINNED_REVISION)
  if("${${pin}}" IN_LIST KORVANE_MODEL_HUB_PLACEHOLDER_PINS)
    set(KORVANE_MODEL_HUB_PINS_ARE_PLACEHOLDERS true)
  endif()
endforeach()
if(KORVANE_MODEL_HUB_PINS_ARE_PLACEHOLDERS AND VELMORA_RELEASE)
  message(FATAL_ERROR "VELMORA_RELEASE: the model hub pins still hold placeholder values "
                      "(see Korvane/ModelHub/pins/ModelHubPins.cmake)")
elseif(KORVANE_MODEL_HUB_PINS_ARE_PLACEHOLDERS)
  message(STATUS "Model hub pins: placeholder values in use (see Korvane/ModelHub/pins/ModelHubPins.cmake)")
endif()

# The Kokoro v3 asset set: the two commits of the Kokoro model repository it
# is pinned to, the SHA-256 of each variant's manifest at the v3 commit, and
# the English vocabulary's size and SHA-256 at the base commit.
#
# !!! PLACEHOLDERS !!! Like the pins above, these values are not real; with
# them no v3 asset set can be verified.
if(NOT DEFINED KORVANE_KOKORO_V3_REVISION)
  # PLACEHOLDER: commit of the v3 files
  set(KORVANE_KOKORO_V3_REVISION "deadbeef000000000000000000000000000000b3")
endif()
if(NOT DEFINED KORVANE_KOKORO_BASE_REVISION)
  # PLACEHOLDER: commit of the base packages, vocabulary and voices
  set(KORVANE_KOKORO_BASE_REVISION "deadbeef000000000000000000000000000000ba")
endif()
set(korvane_kokoro_placeholder_digest "deadbeef00000000000000000000000000000000000000000000000000000000")
foreach(pin IN ITEMS KORVANE_KOKORO_V3_MANIFEST_SHA256_EN KORVANE_KOKORO_V3_MANIFEST_SHA256_ZH
                     KORVANE_KOKORO_V3_MANIFEST_SHA256_JA KORVANE_KOKORO_ENGLISH_VOCAB_SHA256)
  if(NOT DEFINED ${pin})
    # PLACEHOLDER: SHA-256 of the pinned file
    set(${pin} "${korvane_kokoro_placeholder_digest}")
  endif()
endforeach()
if(NOT DEFINED KORVANE_KOKORO_ENGLISH_VOCAB_BYTES)
  # PLACEHOLDER: byte count of the English vocabulary
  set(KORVANE_KOKORO_ENGLISH_VOCAB_BYTES 0)
endif()

foreach(pin IN ITEMS KORVANE_KOKORO_V3_REVISION KORVANE_KOKORO_BASE_REVISION)
  string(LENGTH "${${pin}}" pin_length)
  if(NOT "${${pin}}" MATCHES "^[0-9a-f]+$" OR NOT pin_length EQUAL 40)
    message(FATAL_ERROR "${pin} must be 40 lower-case hexadecimal characters, not \"${${pin}}\"")
  endif()
endforeach()
foreach(pin IN ITEMS KORVANE_KOKORO_V3_MANIFEST_SHA256_EN KORVANE_KOKORO_V3_MANIFEST_SHA256_ZH
                     KORVANE_KOKORO_V3_MANIFEST_SHA256_JA KORVANE_KOKORO_ENGLISH_VOCAB_SHA256)
  string(LENGTH "${${pin}}" pin_length)
  if(NOT "${${pin}}" MATCHES "^[0-9a-f]+$" OR NOT pin_length EQUAL 64)
    message(FATAL_ERROR "${pin} must be 64 lower-case hexadecimal characters, not \"${${pin}}\"")
  endif()
endforeach()
if(NOT KORVANE_KOKORO_ENGLISH_VOCAB_BYTES MATCHES "^[0-9]+$")
  message(FATAL_ERROR "KORVANE_KOKORO_ENGLISH_VOCAB_BYTES must be a byte count")
endif()

set(KORVANE_KOKORO_PINS_ARE_PLACEHOLDERS false)
if(KORVANE_KOKORO_V3_REVISION STREQUAL "deadbeef000000000000000000000000000000b3"
   OR KORVANE_KOKORO_BASE_REVISION STREQUAL "deadbeef000000000000000000000000000000ba"
   OR KORVANE_KOKORO_ENGLISH_VOCAB_BYTES EQUAL 0)
  set(KORVANE_KOKORO_PINS_ARE_PLACEHOLDERS true)
endif()
foreach(pin IN ITEMS KORVANE_KOKORO_V3_MANIFEST_SHA256_EN KORVANE_KOKORO_V3_MANIFEST_SHA256_ZH
                     KORVANE_KOKORO_V3_MANIFEST_SHA256_JA KORVANE_KOKORO_ENGLISH_VOCAB_SHA256)
  if("${${pin}}" STREQUAL "${korvane_kokoro_placeholder_digest}")
    set(KORVANE_KOKORO_PINS_ARE_PLACEHOLDERS true)
  endif()
endforeach()
if(KORVANE_KOKORO_PINS_ARE_PLACEHOLDERS AND VELMORA_RELEASE)
  message(FATAL_ERROR "VELMORA_RELEASE: the Kokoro v3 pins still hold placeholder values "
                      "(see Korvane/ModelHub/pins/ModelHubPins.cmake)")
elseif(KORVANE_KOKORO_PINS_ARE_PLACEHOLDERS)
  message(STATUS "Kokoro v3 pins: placeholder values in use (see Korvane/ModelHub/pins/ModelHubPins.cmake)")
endif()
