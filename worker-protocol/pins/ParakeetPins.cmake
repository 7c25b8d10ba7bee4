# Pinned model-hub revisions of the two Parakeet model repositories.
#
# Each value is a model-hub commit identifier: exactly 40 lower-case
# hexadecimal characters. The manifest identifiers embed the first seven
# characters, so a revision and the worker's file manifest for it change
# together. A packager supplies the real values here, or on the command line
# (-DVELMORA_PARAKEET_V3_MODEL_REVISION=...), without touching any code.
#
# !!! PLACEHOLDERS !!! The values below are not real revisions. They only
# keep the build and the derived identifiers well-formed until the real
# pins are filled in; a build that still carries them cannot verify any
# downloaded model.

if(NOT DEFINED VELMORA_PARAKEET_V3_MODEL_REVISION)
  # PLACEHOLDER: revision of parakeet-tdt-0.6b-v3-coreml
  set(VELMORA_PARAKEET_V3_MODEL_REVISION "deadbeef00000000000000000000000000000003")
endif()

if(NOT DEFINED VELMORA_PARAKEET_ULTRA_MODEL_REVISION)
  # PLACEHOLDER: revision of parakeet-ultra-coreml
  set(VELMORA_PARAKEET_ULTRA_MODEL_REVISION "deadbeef000000000000000000000000000000a1")
endif()

# The placeholder values above, so the build can tell when they are still in use.
set(VELMORA_PARAKEET_PLACEHOLDER_REVISIONS
  "deadbeef00000000000000000000000000000003"
  "deadbeef000000000000000000000000000000a1"
)

foreach(pin IN ITEMS VELMORA_PARAKEET_V3_MODEL_REVISION VELMORA_PARAKEET_ULTRA_MODEL_REVISION)
  if(NOT "${${pin}}" MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "${pin} must be 40 lower-case hexadecimal characters, not \"${${pin}}\"")
  endif()
  string(LENGTH "${${pin}}" pin_length)
  if(NOT pin_length EQUAL 40)
    message(FATAL_ERROR "${pin} must be 40 lower-case hexadecimal characters, not \"${${pin}}\"")
  endif()
endforeach()

set(VELMORA_PARAKEET_PINS_ARE_PLACEHOLDERS false)
foreach(pin IN ITEMS VELMORA_PARAKEET_V3_MODEL_REVISION VELMORA_PARAKEET_ULTRA_MODEL_REVISION)
  if("${${pin}}" IN_LIST VELMORA_PARAKEET_PLACEHOLDER_REVISIONS)
    set(VELMORA_PARAKEET_PINS_ARE_PLACEHOLDERS true)
  endif()
endforeach()
if(VELMORA_PARAKEET_PINS_ARE_PLACEHOLDERS AND VELMORA_RELEASE)
  message(FATAL_ERROR "VELMORA_RELEASE: the Parakeet model revisions are still placeholders; "
                      "fill in worker-protocol/pins/ParakeetPins.cmake first")
endif()
if(VELMORA_PARAKEET_PINS_ARE_PLACEHOLDERS)
  message(STATUS "Parakeet model revisions: placeholder values in use (see worker-protocol/pins/ParakeetPins.cmake)")
endif()
