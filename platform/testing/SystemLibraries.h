#pragma once

#include <string>

namespace platform::testing {

// The OpenMP build of OpenBLAS where Debian installs it for this build's
// architecture.
inline std::string openMpBlasLibrary() {
#if defined(__x86_64__)
    return "/usr/lib/x86_64-linux-gnu/openblas-openmp/libopenblas.so.0";
#elif defined(__aarch64__)
    return "/usr/lib/aarch64-linux-gnu/openblas-openmp/libopenblas.so.0";
#else
    return "/usr/lib/openblas-openmp/libopenblas.so.0";
#endif
}

} // namespace platform::testing
