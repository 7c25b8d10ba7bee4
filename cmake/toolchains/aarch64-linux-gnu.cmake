# Builds for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) against an arm64 system root, and runs what the
# build runs itself (test listings, tests) under qemu-user:
#
#   cmake -S . -B <build> -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake -DVELMORA_SYSROOT=<root>
#
# scripts/cross-check-arm64 makes such a root from Debian's arm64 packages
# and runs the build and the tests.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

# CMake reads this file again for each check it compiles: the root comes along.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_SYSROOT)
if(NOT VELMORA_SYSROOT)
  set(VELMORA_SYSROOT "$ENV{VELMORA_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${VELMORA_SYSROOT}/usr/include")
  message(FATAL_ERROR "VELMORA_SYSROOT must name an arm64 system root (scripts/cross-check-arm64 makes one)")
endif()
set(CMAKE_SYSROOT "${VELMORA_SYSROOT}")
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries, headers and packages from the root only; programs the build
# runs (pkg-config, Qt's code generators) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Qt's moc, rcc and uic are the host's, from its Qt of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)

# The root's loader and libraries for every program of the build that runs.
find_program(VELMORA_QEMU_AARCH64 qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VELMORA_QEMU_AARCH64};-L;${CMAKE_SYSROOT}")
