# Identities of the whisper model files that the application and the language
# worker must agree on (the whisper library's own identity is taken from the
# library the build makes, see language-worker/whisper), kept here as data so that
# filling them in touches one file. Revisions are 40 and digests 64 lower-case
# hexadecimal characters; the configure step refuses anything else.
#
# >>> PLACEHOLDERS <<<  Every value marked PLACEHOLDER below stands in for the
# real pin and must be replaced before a release: with these values no real
# library build or model file verifies.

# SHA-256 of the language-identification model "ggml-base-q5_1.bin" (59707625 bytes).
if(NOT DEFINED VELMORA_LANGUAGE_ID_MODEL_SHA256)
  set(VELMORA_LANGUAGE_ID_MODEL_SHA256
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef") # PLACEHOLDER
endif()

# SHA-256 of the custom-words model "ggml-large-v3-turbo-q5_0.bin" (574041195 bytes),
# and the model-hub revision of the repository it is fetched from; both must
# describe the same file.
if(NOT DEFINED VELMORA_CUSTOM_WORDS_MODEL_SHA256)
  set(VELMORA_CUSTOM_WORDS_MODEL_SHA256
      "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210") # PLACEHOLDER
endif()
if(NOT DEFINED VELMORA_CUSTOM_WORDS_MODEL_REVISION)
  set(VELMORA_CUSTOM_WORDS_MODEL_REVISION
      "deadbeefdeadbeefdeadbeefdeadbeefdeadbeef") # PLACEHOLDER
endif()

# A packager supplies the real values with -D<name>=<value>; the build knows
# whether any placeholder is still in use.
set(VELMORA_LANGUAGE_MODEL_PINS_ARE_PLACEHOLDERS FALSE)
foreach(pin_and_placeholder IN ITEMS
    "VELMORA_LANGUAGE_ID_MODEL_SHA256=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
    "VELMORA_CUSTOM_WORDS_MODEL_SHA256=fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"
    "VELMORA_CUSTOM_WORDS_MODEL_REVISION=deadbeefdeadbeefdeadbeefdeadbeefdeadbeef")
  string(REPLACE "=" ";" pair "${pin_and_placeholder}")
  list(GET pair 0 pin)
  list(GET pair 1 placeholder)
  if("${${pin}}" STREQUAL "${placeholder}")
    set(VELMORA_LANGUAGE_MODEL_PINS_ARE_PLACEHOLDERS TRUE)
  endif()
endforeach()

# Deployment settings, not pins: the model hub's host name and the owner of the
# whisper model repository on it. Override with -D on the cmake command line.
set(VELMORA_MODEL_HUB_HOST "huggingface.co" CACHE STRING
    "Host name of the public model hub that serves whisper model files")
set(VELMORA_WHISPER_MODEL_REPOSITORY_OWNER "ggerganov" CACHE STRING
    "Owner of the whisper.cpp model repository on the model hub")

function(velmora_require_lower_hex name length)
  if(NOT "${${name}}" MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "${name} must be lower-case hexadecimal: '${${name}}'")
  endif()
  string(LENGTH "${${name}}" actual)
  if(NOT actual EQUAL length)
    message(FATAL_ERROR "${name} must have ${length} characters, not ${actual}")
  endif()
endfunction()

velmora_require_lower_hex(VELMORA_LANGUAGE_ID_MODEL_SHA256 64)
velmora_require_lower_hex(VELMORA_CUSTOM_WORDS_MODEL_SHA256 64)
velmora_require_lower_hex(VELMORA_CUSTOM_WORDS_MODEL_REVISION 40)

# Both settings become parts of a URL, so only plain host and path-segment
# characters are taken.
if(NOT VELMORA_MODEL_HUB_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$")
  message(FATAL_ERROR "VELMORA_MODEL_HUB_HOST is not a host name: '${VELMORA_MODEL_HUB_HOST}'")
endif()
if(NOT VELMORA_WHISPER_MODEL_REPOSITORY_OWNER MATCHES "^[A-Za-z0-9][A-Za-z0-9._-]*$")
  message(FATAL_ERROR
    "VELMORA_WHISPER_MODEL_REPOSITORY_OWNER is not a repository owner name: '${VELMORA_WHISPER_MODEL_REPOSITORY_OWNER}'")
endif()

if(VELMORA_LANGUAGE_MODEL_PINS_ARE_PLACEHOLDERS AND VELMORA_RELEASE)
  message(FATAL_ERROR "VELMORA_RELEASE: the language model pins still hold placeholder values "
                      "(see worker-protocol/pins/LanguageModelPins.cmake)")
elseif(VELMORA_LANGUAGE_MODEL_PINS_ARE_PLACEHOLDERS)
  message(STATUS "Language model pins: placeholder values (see worker-protocol/pins/LanguageModelPins.cmake)")
endif()
