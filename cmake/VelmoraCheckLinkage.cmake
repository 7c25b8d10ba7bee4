# Fails when a test executable that should start in milliseconds would map
# libtorch or Qt: each costs every case of the executable its start-up.
#
#   cmake -D EXECUTABLE=… [-D READELF=…] -P VelmoraCheckLinkage.cmake
#
# With READELF (an executable built for another processor, which ldd cannot
# load), the libraries the executable names itself: what its static
# libraries need is named there too.

cmake_policy(VERSION 3.25)

if(READELF)
  set(lister "${READELF}" --dynamic)
else()
  set(lister ldd)
endif()
execute_process(
  COMMAND ${lister} "${EXECUTABLE}"
  OUTPUT_VARIABLE libraries
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${lister} ${EXECUTABLE} failed (${result}): ${errors}")
endif()
string(REGEX MATCHALL "lib(torch[A-Za-z_]*|c10|Qt6[A-Za-z]*)\\.so[^ \t\n]*" heavy "${libraries}")
if(heavy)
  list(REMOVE_DUPLICATES heavy)
  message(FATAL_ERROR "${EXECUTABLE} maps ${heavy}; link only what it uses, or register it as ML_RUNTIME/QT")
endif()
message(STATUS "${EXECUTABLE} maps neither libtorch nor Qt")
