#include "platform/coreml/IntraOpThreads.h"

#include "platform/coreml/ThreadPolicy.h"

#include <ATen/Parallel.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace platform::coreml {
namespace {

std::mutex settingMutex;
int currentCount = 0; // 0 = not decided yet

int defaultCount() {
    if (const char* text = std::getenv(std::string(IntraOpThreads::environmentVariable).c_str())) {
        int value = 0;
        const std::string_view view(text);
        const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
        if (error == std::errc() && end == view.data() + view.size() && value > 0) return value;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

// OpenBLAS keeps a thread pool of its own beside libtorch's; with more BLAS
// threads than kernel threads the two pools outnumber the cores and wait on
// each other. Its size follows the setting when OpenBLAS is the BLAS loaded.
void applyToBlas(int count) {
    using SetThreads = void (*)(int);
    if (auto* set = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) set(count);
}

void applyLocked(int count) {
    currentCount = count;
    at::set_num_threads(count);
    applyToBlas(count);
}

} // namespace

int freeCoreCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    const int total = cores > 0 ? static_cast<int>(cores) : 1;
    // /proc/loadavg: "1.00 0.50 0.25 running/total lastpid".
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen, tasks;
    if (!(loadavg >> one >> five >> fifteen >> tasks)) return total;
    int running = 0;
    const auto [end, error] = std::from_chars(tasks.data(), tasks.data() + tasks.size(), running);
    if (error != std::errc() || end == tasks.data() || *end != '/') return total;
    return std::clamp(total - (running - 1), 1, total);
}

int kernelThreadsLeavingHeadroom(int freeCores, int cores) {
    return std::max(1, freeCores - std::max(1, cores / 4));
}

int defaultKernelThreadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return kernelThreadsLeavingHeadroom(freeCoreCount(), cores > 0 ? static_cast<int>(cores) : 1);
}

namespace {

// The OpenMP build's folder when libtorch loaded the pthreads build of
// OpenBLAS (through the system's BLAS alternative) and the OpenMP build is
// installed beside it; found from where OpenBLAS's symbols live.
std::string openMpBlasFolderForLoadedBlas() {
    Dl_info info{};
    void* symbol = ::dlsym(RTLD_DEFAULT, "openblas_set_num_threads");
    if (symbol == nullptr || ::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
    char resolved[PATH_MAX];
    const std::string loaded = ::realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
    // libtorch asks for libopenblas.so.0; the loaded file is its target.
    return openMpBlasFolderFor((std::filesystem::path(loaded).parent_path() / "libopenblas.so.0").string());
}

} // namespace

void restartWithThreadPolicy(char** argv) {
    if (argv == nullptr || argv[0] == nullptr) return;
    bool changed = false;
    for (const auto& [name, value] :
         ThreadPolicy::environmentChanges(ThreadPolicy::processVariable, openMpBlasFolderForLoadedBlas()))
        if (::setenv(name.c_str(), value.c_str(), 1) == 0) changed = true;
    if (!changed) return;
    ::execv("/proc/self/exe", argv);
    // Not restarted: run on with the policies the process started with.
}

void limitThisThreadToShare(int sharers) {
    const int share = std::max(1, intraOpThreadCount() / std::max(1, sharers));
    // libtorch sets each thread's OpenMP thread count from the setting the
    // first time the thread asks; the share is set after that, for this
    // thread alone. oneDNN's kernels follow the same count.
    (void)at::get_num_threads();
    using SetThreads = void (*)(int);
    if (auto* set = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(share);
}

bool predictionsRunBestOnTheCallersThread(int sharers) {
    applyIntraOpThreadSetting();
    return at::get_num_threads() > std::max(1, sharers);
}

int intraOpThreadCount() {
    std::lock_guard lock(settingMutex);
    if (currentCount == 0) applyLocked(defaultCount());
    return currentCount;
}

void setIntraOpThreadCount(int count) {
    std::lock_guard lock(settingMutex);
    applyLocked(count > 0 ? count : defaultCount());
}

void applyIntraOpThreadSetting() {
    std::lock_guard lock(settingMutex);
    if (currentCount == 0) applyLocked(defaultCount());
}

} // namespace platform::coreml
