# Lists the cases of a GoogleTest executable and writes the CTest file that
# registers them: one test per case (MODE case), or one per suite (MODE
# suite) with the suites named in ALONE (comma separated) still a test per
# case. Run after each link of the executable.
#
# EMULATOR (its words comma separated) runs an executable built for another
# processor, to list its cases and in every test. ENVIRONMENT (NAME=value
# entries, comma separated) is set for every test, and so is the program's
# own time limit.
#
#   cmake -D EXECUTABLE=… -D NAME=… -D MODE=case|suite -D ALONE=… [-D EMULATOR=…] [-D ENVIRONMENT=…] \
#         -D CASE_TIMEOUT=… -D SUITE_TIMEOUT=… -D TIME_LIMIT_MARGIN=… \
#         -D WORKING_DIRECTORY=… -D RESULTS_DIR=… -D OUTPUT=… -P VelmoraDiscoverTests.cmake

cmake_policy(VERSION 3.25)

string(REPLACE "," ";" emulator "${EMULATOR}")
set(command "")
foreach(word IN LISTS emulator)
  string(APPEND command "\"${word}\" ")
endforeach()
string(APPEND command "\"${EXECUTABLE}\"")

execute_process(
  COMMAND ${emulator} "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 120
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listing_result)
if(NOT listing_result EQUAL 0)
  message(FATAL_ERROR "${NAME}: listing its tests failed (${listing_result}):\n${listing}\n${listing_errors}")
endif()

string(REPLACE "," ";" alone_suites "${ALONE}")
set(entries "")
if(NOT ENVIRONMENT STREQUAL "")
  string(REPLACE "," ";" entries "${ENVIRONMENT}")
endif()

# CTest ends a test at its TIMEOUT without a word. The program's own limit
# (platform/testing/TestTimeLimit.h) passes TIME_LIMIT_MARGIN earlier; the
# times are VelmoraTesting.cmake's.
set(case_timeout ${CASE_TIMEOUT})
set(suite_timeout ${SUITE_TIMEOUT})
math(EXPR case_time_limit "${CASE_TIMEOUT} - ${TIME_LIMIT_MARGIN}")
math(EXPR suite_time_limit "${SUITE_TIMEOUT} - ${TIME_LIMIT_MARGIN}")
set(case_entries ${entries} VELMORA_TEST_TIME_LIMIT=${case_time_limit})
set(suite_entries ${entries} VELMORA_TEST_TIME_LIMIT=${suite_time_limit})
set(case_environment " ENVIRONMENT [==[${case_entries}]==]")
set(suite_environment " ENVIRONMENT [==[${suite_entries}]==]")

# Case and suite names are identifiers, digits and "/", so they need no
# quoting beyond CMake's bracket arguments.
set(script "")
set(suites "")
set(suite "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Parameterised cases carry their parameter as a trailing comment.
  string(REGEX REPLACE "  #.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} "")
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    list(APPEND cases_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

function(result_file test_name out)
  string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" file "${test_name}")
  set(${out} "${RESULTS_DIR}/${file}.xml" PARENT_SCOPE)
endfunction()

set(count 0)
foreach(suite IN LISTS suites)
  list(FIND alone_suites "${suite}" alone_index)
  if(MODE STREQUAL "case" OR NOT alone_index EQUAL -1)
    foreach(test_case IN LISTS cases_${suite})
      set(test_name "${suite}.${test_case}")
      result_file("${test_name}" xml)
      string(APPEND script
        "add_test([==[${test_name}]==] ${command} [==[--gtest_filter=${test_name}]==] "
        "[==[--gtest_also_run_disabled_tests]==] [==[--gtest_output=xml:${xml}]==])\n"
        "set_tests_properties([==[${test_name}]==] PROPERTIES WORKING_DIRECTORY \"${WORKING_DIRECTORY}\" "
        "TIMEOUT ${case_timeout} LABELS [==[gtest;${NAME}]==]${case_environment} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
      if(suite MATCHES "(^|/)DISABLED_" OR test_case MATCHES "^DISABLED_")
        string(APPEND script "set_tests_properties([==[${test_name}]==] PROPERTIES DISABLED TRUE)\n")
      endif()
      math(EXPR count "${count} + 1")
    endforeach()
  else()
    # A whole suite in one process: a case it skips is counted from its
    # report, never by matching the output, which would hide the others.
    # Named after the executable too: two executables may share a suite name.
    set(test_name "${NAME}:${suite}.*")
    result_file("${suite}" xml)
    string(APPEND script
      "add_test([==[${test_name}]==] ${command} [==[--gtest_filter=${suite}.*]==] "
      "[==[--gtest_output=xml:${xml}]==])\n"
      "set_tests_properties([==[${test_name}]==] PROPERTIES WORKING_DIRECTORY \"${WORKING_DIRECTORY}\" "
      "TIMEOUT ${suite_timeout} LABELS [==[gtest;${NAME}]==]${suite_environment})\n")
    if(suite MATCHES "(^|/)DISABLED_")
      string(APPEND script "set_tests_properties([==[${test_name}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
    math(EXPR count "${count} + 1")
  endif()
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "${NAME}: the executable lists no tests")
endif()
file(WRITE "${OUTPUT}" "${script}")
