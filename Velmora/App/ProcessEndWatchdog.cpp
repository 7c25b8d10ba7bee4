/*
 * Keeps one deadline for the whole process and a detached thread that ends the process when it
 * passes. The first call of arm sets both under the mutex; deadline gives other code the same time
 * point, so that its own waits can end in step.
 */
#include "Velmora/App/ProcessEndWatchdog.h"

#include "Velmora/Domain/ApplicationWaitConstants.h"
#include "platform/foundation/SanitizedBuild.h"

#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>

namespace velmora {

namespace {

struct Armed {
    std::mutex mutex;
    std::optional<ProcessEndWatchdog::Clock::time_point> deadline;
};

// Never destroyed: the watchdog outlives every static of the process.
Armed& armed() {
    static Armed* const state = new Armed;
    return *state;
}

} // namespace

ProcessEndWatchdog::Clock::time_point ProcessEndWatchdog::boundFromNow() {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
               ApplicationWaitConstants::Quit::processEndSeconds * platform::foundation::sanitizedSlowdownFactor));
}

void ProcessEndWatchdog::arm() {
    Armed& state = armed();
    std::lock_guard guard(state.mutex);
    if (state.deadline) return;
    // Stored before the thread is tried, so deadline() has an answer even when none could be
    // started.
    state.deadline = boundFromNow();
    try {
        std::thread([until = *state.deadline] {
            std::this_thread::sleep_until(until);
            constexpr char line[] = "Velmora ends without waiting longer for the drive\n";
            // A bare write and _exit use no stdio locks and run no exit handlers or static
            // destructors, which may be the very things that hang.
            [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, sizeof line - 1);
            ::_exit(0);
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the end is bounded where the program waits.
    }
}

std::optional<ProcessEndWatchdog::Clock::time_point> ProcessEndWatchdog::deadline() {
    Armed& state = armed();
    std::lock_guard guard(state.mutex);
    return state.deadline;
}

} // namespace velmora
