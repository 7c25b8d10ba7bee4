# Installs the headers of the development component into one folder,
# VELMORA_HEADER_DESTINATION, laid out as in the source tree
# (VELMORA_HEADER_SOURCE_DIR) so that they include each other as they do
# there ("Korvane/ASR/AsrManager.h", "platform/coreml/MLModel.h"), and the
# text normalization engine's C header at its top.
#
# The set is found at installation time: every header of the speech package
# and what it includes of the platform layers, followed include by include.
# A public header may include the standard library and other installed
# headers only; one that includes anything else (libtorch's, Qt's, a test's
# header) fails the installation, since no program outside the tree could
# compile it.

cmake_policy(VERSION 3.25)

set(source "${VELMORA_HEADER_SOURCE_DIR}")
set(standard_headers
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes climits
  clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp csignal cstdarg cstddef
  cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution expected filesystem format
  forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
  limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue random ranges
  ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept stop_token
  streambuf string string_view syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
  unordered_set utility valarray variant vector version
  stddef.h stdint.h)

file(GLOB_RECURSE queue RELATIVE "${source}" "${source}/Korvane/*.h")
list(FILTER queue EXCLUDE REGEX "/(tests|testing)/")
set(headers)
while(queue)
  list(POP_FRONT queue header)
  if(header IN_LIST headers)
    continue()
  endif()
  list(APPEND headers "${header}")
  file(STRINGS "${source}/${header}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(included "${CMAKE_MATCH_1}")
      if(NOT EXISTS "${source}/${included}" OR included MATCHES "(^|/)(tests|testing)/")
        message(FATAL_ERROR "${header} includes \"${included}\", which is no public header of the source tree")
      endif()
      list(APPEND queue "${included}")
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      if(NOT CMAKE_MATCH_1 IN_LIST standard_headers)
        message(FATAL_ERROR "${header} includes <${CMAKE_MATCH_1}>, which programs built against the "
                            "installation do not have: a public header includes the standard library "
                            "and other public headers only")
      endif()
    endif()
  endforeach()
endwhile()

foreach(header IN LISTS headers)
  get_filename_component(folder "${header}" DIRECTORY)
  file(INSTALL DESTINATION "${VELMORA_HEADER_DESTINATION}/${folder}" TYPE FILE MESSAGE_LAZY
       FILES "${source}/${header}")
endforeach()
file(INSTALL DESTINATION "${VELMORA_HEADER_DESTINATION}" TYPE FILE MESSAGE_LAZY
     FILES "${source}/text-normalization/include/text_normalization.h")
