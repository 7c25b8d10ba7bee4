#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::coreml {

// The environment a program that runs models wants from its very start: a
// short OpenMP spin unless a wait policy is given, and the OpenMP build of
// OpenBLAS first on the library path where the pthreads build would be
// loaded and the OpenMP one is installed beside it (IntraOpThreads.h tells
// why). The loader and libgomp read both once, at start-up, so such a
// program either starts with them or starts itself again; a parent that
// sets them when it starts the program spares it the second start, which
// loads every library again.
struct ThreadPolicy {
    static constexpr std::string_view waitPolicyVariable = "OMP_WAIT_POLICY";
    static constexpr std::string_view spinCountVariable = "GOMP_SPINCOUNT";
    static constexpr std::string_view spinCountValue = "30000";
    static constexpr std::string_view libraryPathVariable = "LD_LIBRARY_PATH";

    // Reads one variable of an environment; nothing when it is not set.
    using Variable = std::function<std::optional<std::string>(std::string_view name)>;
    // This process's environment as a Variable.
    static std::optional<std::string> processVariable(std::string_view name);

    // The variables to set (name to value) so that a program with the
    // environment `variable` reads runs under the policy; `openMpBlasFolder`
    // is the folder to put first on its library path, empty for none.
    // Nothing when the environment already has the policy.
    static std::map<std::string, std::string> environmentChanges(const Variable& variable,
                                                                 const std::string& openMpBlasFolder);

    // The OpenMP build's folder for the BLAS that a program started now
    // with the library path `libraryPath` would load ("libblas.so.3" from
    // the first folder of the path that has it, else from the folder of the
    // system's C library); empty when that is not the pthreads build of
    // OpenBLAS with the OpenMP build installed beside it.
    static std::string openMpBlasFolderForNewProgram(const std::optional<std::string>& libraryPath);

    // What this process adds to its own environment for a child that runs
    // models, so that the child finds nothing to change.
    static std::map<std::string, std::string> childEnvironment();
};

// The folder of the OpenMP build of OpenBLAS to load in place of `loaded`
// (the path of a BLAS library of the pthreads build), or empty when `loaded`
// is not a pthreads build or the folder holds no such library.
std::string openMpBlasFolderFor(const std::string& loaded);

} // namespace platform::coreml
