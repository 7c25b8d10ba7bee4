#include "platform/coreml/IntraOpThreads.h"

#include <ATen/Parallel.h>

#include <dlfcn.h>

#include <charconv>
#include <cstdlib>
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
