# Test helpers shared by every component.
if(VELMORA_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)

  # Every test executable compiles against one precompiled header of
  # GoogleTest and the standard library, made once by this small program:
  # a precompiled header is only valid for code built with the same flags.
  set(VELMORA_TEST_PRECOMPILED_HEADERS
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
    <stdexcept> <string> <string_view> <thread> <tuple> <utility> <variant> <vector>)
  # Test code is compiled for debugging rather than speed: it is rebuilt far
  # more often than it runs, and it takes half the time at -Og. The code
  # under test keeps the build type's optimisation. At -Og GCC 12 reports
  # uninitialised reads inside libstdc++ (std::stop_source) that cannot
  # happen.
  set(VELMORA_TEST_COMPILE_OPTIONS -Og -Wno-maybe-uninitialized)

  add_executable(velmora_test_precompiled_headers ${CMAKE_CURRENT_LIST_DIR}/TestPrecompiledHeaders.cpp)
  target_compile_options(velmora_test_precompiled_headers PRIVATE ${VELMORA_TEST_COMPILE_OPTIONS})
  target_link_libraries(velmora_test_precompiled_headers PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(velmora_test_precompiled_headers PRIVATE ${VELMORA_TEST_PRECOMPILED_HEADERS})

  set(VELMORA_TEST_RESULTS_DIR ${PROJECT_BINARY_DIR}/test-results)

  # Every test's time: CTest ends a test at its TIMEOUT without a word, so
  # each also gets a limit of its own this much earlier (in
  # VELMORA_TEST_TIME_LIMIT), past which the stacks of the test and of what
  # it started are printed and they are killed (platform/testing/
  # TestTimeLimit.h); the margin leaves room for the print (about 45 s at
  # most) and the kill. A case has the first, a suite in one process and a
  # test that is no GoogleTest program the second. These are the only
  # places the times are set: velmora_add_test and velmora_add_command_test
  # register every test, and testing.EveryTestRunsWithinATimeLimit fails on
  # one that came in another way.
  set(VELMORA_TEST_CASE_TIMEOUT 600)
  set(VELMORA_TEST_SUITE_TIMEOUT 900)
  set(VELMORA_TEST_TIME_LIMIT_MARGIN 90)

  # The registration runs after each link; its command names the script's
  # digest, so that a changed script registers every executable anew.
  set(VELMORA_DISCOVER_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VelmoraDiscoverTests.cmake)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELMORA_DISCOVER_TESTS_SCRIPT})
  file(MD5 ${VELMORA_DISCOVER_TESTS_SCRIPT} VELMORA_DISCOVER_TESTS_DIGEST)
endif()

# velmora_add_test(<name> SOURCES <files...> LIBRARIES <targets...>
#                  [ML_RUNTIME] [QT] [ALONE <suites...>] [SERIAL <tests...>]
#                  [PRECOMPILED_HEADERS <headers...>])
#
# Builds one GoogleTest executable and registers it with CTest.
#
# A process that maps libtorch pays about half a second before its first
# case, so the cases of an ML_RUNTIME (libtorch) or QT executable are
# registered a suite at a time: one process runs one whole suite, and
# `ctest --parallel` keeps the cores busy with suites. Suites named under
# ALONE keep a process per case, for cases that must run alone (child
# processes, signals, sockets, the sound server). Every other executable
# starts in milliseconds and keeps a process per case; a build test checks
# that it maps neither libtorch nor Qt, so that a stray dependency cannot
# bring the cost back unnoticed.
#
# Each case writes its GoogleTest report under <build>/test-results, from
# which scripts/test counts the cases that ran.
#
# The main is platform_testing_main's: GoogleTest's, with a time limit a
# margin below CTest's, past which the program prints where its threads and
# the programs it started are (platform/testing/TestTimeLimit.h).
#
# Tests named under SERIAL (CTest's names, as registered) run with no other
# test beside them: cases whose target keeps a toolkit busy for a second at a
# time (a window of thousands of objects), which a machine crowded by the
# other tests would leave unanswered past the product's own bounds.
#
# PRECOMPILED_HEADERS gives the executable a precompiled header of its own
# (for sources that all include a heavy header such as libtorch's) instead
# of the shared one.
function(velmora_add_test name)
  if(NOT VELMORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "ML_RUNTIME;QT" "" "SOURCES;LIBRARIES;ALONE;SERIAL;PRECOMPILED_HEADERS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock platform_testing_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${VELMORA_TEST_COMPILE_OPTIONS})
  if(ARG_PRECOMPILED_HEADERS)
    target_precompile_headers(${name} PRIVATE ${ARG_PRECOMPILED_HEADERS} ${VELMORA_TEST_PRECOMPILED_HEADERS})
  else()
    target_precompile_headers(${name} REUSE_FROM velmora_test_precompiled_headers)
  endif()

  if(ARG_ML_RUNTIME OR ARG_QT)
    set(mode suite)
  else()
    set(mode case)
  endif()
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  string(REPLACE ";" "," alone "${ARG_ALONE}")
  # Built for another processor, the executable is listed and run through
  # the emulator of the toolchain file.
  string(REPLACE ";" "," emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  string(REPLACE ";" "," environment "${VELMORA_TEST_ENVIRONMENT}")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -D EXECUTABLE=$<TARGET_FILE:${name}>
            -D CASE_TIMEOUT=${VELMORA_TEST_CASE_TIMEOUT}
            -D SUITE_TIMEOUT=${VELMORA_TEST_SUITE_TIMEOUT}
            -D TIME_LIMIT_MARGIN=${VELMORA_TEST_TIME_LIMIT_MARGIN}
            -D EMULATOR=${emulator}
            -D ENVIRONMENT=${environment}
            -D NAME=${name}
            -D MODE=${mode}
            -D ALONE=${alone}
            -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
            -D RESULTS_DIR=${VELMORA_TEST_RESULTS_DIR}/${name}
            -D OUTPUT=${ctest_file}
            -D SCRIPT_DIGEST=${VELMORA_DISCOVER_TESTS_DIGEST}
            -P ${VELMORA_DISCOVER_TESTS_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  if(ARG_SERIAL)
    # Read after the cases are registered, where they are.
    set(serial_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_serial.cmake)
    set(serial_script "if(EXISTS \"${ctest_file}\")\n")
    foreach(test_name IN LISTS ARG_SERIAL)
      string(APPEND serial_script "  set_tests_properties([==[${test_name}]==] PROPERTIES RUN_SERIAL TRUE)\n")
    endforeach()
    string(APPEND serial_script "endif()\n")
    file(WRITE ${serial_file} "${serial_script}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${serial_file})
  endif()

  if(mode STREQUAL "case")
    # ldd cannot read another processor's executable: there the check reads
    # the libraries it names itself.
    if(CMAKE_CROSSCOMPILING)
      set(readelf -D READELF=${CMAKE_READELF})
    else()
      set(readelf "")
    endif()
    velmora_add_command_test(${name}.MapsNoLibtorchOrQt
      COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${name}> ${readelf}
              -P ${PROJECT_SOURCE_DIR}/cmake/VelmoraCheckLinkage.cmake)
    set_tests_properties(${name}.MapsNoLibtorchOrQt PROPERTIES LABELS build)
  endif()
endfunction()

# velmora_add_command_test(<name> COMMAND <program> [<arguments>...] [ENVIRONMENT <NAME=value>...])
#
# Registers a test that is no GoogleTest program: a script, a `cmake -P`
# check, a program of the build (a target's name as <program> names its
# file). It runs under test_time_limit_runner (platform/testing), which
# watches it as the main of a test program watches its cases, with the
# suite's time: past its limit the stacks of the command and of what it
# started are printed, and they are killed, before CTest's TIMEOUT. Its
# environment is every test's (VELMORA_TEST_ENVIRONMENT) with the entries
# given; other properties are set on it as on any test, but for the
# environment and the time-out, which these hold.
function(velmora_add_command_test name)
  if(NOT VELMORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "COMMAND;ENVIRONMENT" ${ARGN})
  if(NOT ARG_COMMAND OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velmora_add_command_test(${name}): COMMAND <program> [<arguments>...] is needed")
  endif()
  list(POP_FRONT ARG_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  add_test(NAME ${name} COMMAND test_time_limit_runner ${name} ${program} ${ARG_COMMAND})
  math(EXPR limit "${VELMORA_TEST_SUITE_TIMEOUT} - ${VELMORA_TEST_TIME_LIMIT_MARGIN}")
  set(environment ${VELMORA_TEST_ENVIRONMENT} ${ARG_ENVIRONMENT} VELMORA_TEST_TIME_LIMIT=${limit})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${VELMORA_TEST_SUITE_TIMEOUT} ENVIRONMENT "${environment}")
endfunction()

# The rule above holds for every test: one registered another way fails
# this check, which reads what CTest lists.
if(VELMORA_BUILD_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  velmora_add_command_test(testing.EveryTestRunsWithinATimeLimit
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/check-test-time-limits.py ${CMAKE_CTEST_COMMAND}
            ${PROJECT_BINARY_DIR} $<TARGET_FILE:test_time_limit_runner> ${VELMORA_TEST_TIME_LIMIT_MARGIN})
  set_tests_properties(testing.EveryTestRunsWithinATimeLimit PROPERTIES LABELS build)
endif()
