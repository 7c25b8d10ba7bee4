# Build step of the worker's test flavour: writes the fixture model folders,
# computes their pins with the packagers' tool and turns them into the test
# flavour's manifest header.
#
#   cmake -DWRITER=<fixture writer> -DPINS_TOOL=<VelmoraParakeetPins>
#         -DFIXTURES=<folder> -DPINS_FILE=<pins file> -DHEADER=<header>
#         [-DEMULATOR=<words, comma separated>] -P GenerateFixtureManifestPins.cmake
#
# EMULATOR runs the two programs where they are built for another processor.

foreach(argument IN ITEMS WRITER PINS_TOOL FIXTURES PINS_FILE HEADER)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "${argument} is not set")
  endif()
endforeach()

string(REPLACE "," ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} "${WRITER}" "${FIXTURES}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "writing the fixture models failed: ${result}")
endif()

set(pins "# Pins of the generated fixture models; written at build time.\n\n")
foreach(pair IN ITEMS "parakeet-tdt-0.6b-v3-int8|parakeet-tdt-0.6b-v3" "parakeet-ultra-int8|parakeet-ultra")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 variant)
  list(GET pair 1 folder)
  execute_process(COMMAND ${emulator} "${PINS_TOOL}" "${variant}" "${FIXTURES}/${folder}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE block)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "computing the pins of ${FIXTURES}/${folder} failed: ${result}")
  endif()
  string(APPEND pins "${block}\n")
endforeach()
file(WRITE "${PINS_FILE}" "${pins}")

include("${CMAKE_CURRENT_LIST_DIR}/../pins/ParakeetManifestHeader.cmake")
include("${PINS_FILE}")
velmora_parakeet_manifest_header("${HEADER}" "the generated fixture models")
if(VELMORA_PARAKEET_MANIFEST_HAS_PLACEHOLDERS)
  message(FATAL_ERROR "a fixture file has the placeholder digest")
endif()
