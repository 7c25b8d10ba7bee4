#include "platform/testing/FileLockControl.h"

#include "platform/testing/DescriptorPaths.h"

#include <errno.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace platform::testing {

namespace {

struct Control {
    std::mutex mutex;
    int error = 0;
    std::string under;
};

// Never destroyed: a lock may be taken from a thread that outlives main.
Control& control() {
    static Control* const shared = new Control;
    return *shared;
}

// The error the test set for this descriptor, or 0.
int refusal(int descriptor) {
    Control& state = control();
    std::lock_guard lock(state.mutex);
    if (state.error == 0) return 0;
    return isAtOrBelow(pathOfDescriptor(descriptor), state.under) ? state.error : 0;
}

} // namespace

void FileLockControl::refuseEach(int error, const std::filesystem::path& under) {
    std::string folder;
    if (!under.empty()) {
        std::error_code ignored;
        const auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(under), ignored);
        folder = (ignored ? under : resolved).string();
    }
    std::lock_guard lock(control().mutex);
    control().error = error;
    control().under = folder;
}

void FileLockControl::reset() {
    std::lock_guard lock(control().mutex);
    control().error = 0;
    control().under.clear();
}

} // namespace platform::testing

// The process's own flocks, in place of the C library's.
extern "C" int flock(int descriptor, int operation) noexcept {
    // Unlocking is never refused: it only gives up what was taken.
    if ((operation & LOCK_UN) == 0) {
        if (const int error = platform::testing::refusal(descriptor)) {
            errno = error;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_flock, descriptor, operation));
}
