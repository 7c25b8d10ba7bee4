#pragma once

#include <chrono>
#include <optional>

namespace velmora {

// The process's end once the quit is agreed, within a bound whatever the
// drive does: a thread the drive holds (a save, a worker's stop, anything of
// the teardown, a static's or the toolkit's) cannot keep the process, and so
// the history's lock, past it. What the drive did not take, the next
// launch's repair finishes.
class ProcessEndWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    // The bound of a process's end that begins now
    // (ApplicationWaitConstants::Quit::processEndSeconds); a sanitized
    // build's own checks at the exit take their time too.
    static Clock::time_point boundFromNow();
    // From now on the process ends by the deadline, with status 0 and a line
    // on standard error, unless it has ended before. Armed once per process:
    // a later call keeps the first deadline.
    static void arm();
    // The deadline armed, if any.
    static std::optional<Clock::time_point> deadline();
};

} // namespace velmora
