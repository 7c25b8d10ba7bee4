// Starts as a program that runs models starts (the Parakeet worker's first
// step) and tells how that went:
//
//   thread_policy_probe <log file>
//
// appends "start" to the log each time its main() begins, then, once the
// thread policy is in place, "blas <folder of the loaded OpenBLAS or none>".
#include "platform/coreml/IntraOpThreads.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string loadedBlasFolder() {
    Dl_info info{};
    void* symbol = ::dlsym(RTLD_DEFAULT, "openblas_set_num_threads");
    if (symbol == nullptr || ::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "none";
    std::error_code error;
    const auto library = std::filesystem::canonical(info.dli_fname, error);
    return error ? "none" : library.parent_path().string();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <log file>\n", argv[0]);
        return 64;
    }
    std::ofstream(argv[1], std::ios::app) << "start\n";
    platform::coreml::restartWithThreadPolicy(argv);
    std::ofstream(argv[1], std::ios::app) << "blas " << loadedBlasFolder() << "\n";
    return 0;
}
