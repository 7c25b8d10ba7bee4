#pragma once

#include "platform/dispatch/Clock.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dispatch {

// Tells its handler when the system runs short of memory, from the
// kernel's pressure stall information. Where the kernel accepts a trigger
// on the pressure file, the source sleeps until the kernel wakes it, and
// reports the wake when the stall totals the file shows bear it out: some
// kernels wake a trigger although the stall never reached its threshold,
// seen within a second or two of setting it on a busy machine. The totals
// are read when the trigger is set and at each wake, never in between, so
// that an idle program stays asleep; after a quiet spell a wake is judged
// by the stall since the last wake, more than its window held, which never
// turns down a wake the stall caused. Otherwise (an older kernel, a container without the
// right to set one) it reads the file at an interval and reports each rise
// of the ten-second stall average over the threshold. The handler runs on
// the source's own thread and is told nothing about how severe the
// pressure is.
class MemoryPressureSource {
public:
    using Handler = std::function<void()>;

    // A reading of the pressure file's total stall of one kind, in
    // microseconds, and when it was taken.
    struct StallReading {
        double seconds = 0;
        std::uint64_t totalMicroseconds = 0;
    };

    // A descriptor that tells of a trigger's wakes, and the poll() events
    // that show a wake on it: the kernel's trigger shows POLLPRI. One that
    // shows POLLIN (an eventfd, a pipe) is read clear once the wake has
    // been handled.
    struct TriggerDescriptor {
        int descriptor = -1;
        short wakeEvents = 0;
    };

    struct Options {
        std::filesystem::path pressureFile = "/proc/pressure/memory";
        // Some task stalled on memory for this long within the window:
        // 150 ms in 2 s, a window unprivileged processes may use.
        std::string trigger = "some 150000 2000000";
        bool usesTrigger = true;
        // Polling: seconds between reads and the "some" ten-second average
        // (percent of time stalled) that counts as pressure.
        double pollInterval = 5;
        double pollThreshold = 10;
        std::shared_ptr<Clock> clock = Clock::system();
        // Sets the trigger and answers the descriptor that tells of its
        // wakes (the source closes it), or nothing where no trigger can be
        // set. Unset: `trigger` written to `pressureFile`, as the kernel
        // takes it. Tests fire a trigger of their own this way.
        std::function<std::optional<TriggerDescriptor>()> setTrigger;
    };

    explicit MemoryPressureSource(Handler handler);
    MemoryPressureSource(Handler handler, Options options);
    // Cancels.
    ~MemoryPressureSource();
    MemoryPressureSource(const MemoryPressureSource&) = delete;
    MemoryPressureSource& operator=(const MemoryPressureSource&) = delete;

    // Starts watching; a second call does nothing.
    void resume();
    // Stops watching and waits until the handler no longer runs. Safe to
    // call more than once; not from the handler.
    void cancel();

    // True once watching runs on a kernel trigger, false while polling.
    bool usesKernelTrigger() const;

    // The "some" line's avg10 of a pressure file's contents.
    static std::optional<double> someAverage10(std::string_view contents);
    // The total of the line of `kind` ("some" or "full").
    static std::optional<std::uint64_t> stallTotal(std::string_view contents, std::string_view kind);
    // Whether the stall totals bear out a wake of `trigger` ("<kind>
    // <threshold us> <window us>") at `now`: the stall grew by the
    // threshold since the latest of the `earlier` readings (oldest first)
    // taken a window or more before, or since the first one when none is
    // that old. Readings a window apart at most thus never turn down a wake
    // the stall caused. A trigger that cannot be read is borne out.
    static bool stallBearsOut(std::string_view trigger, const std::vector<StallReading>& earlier,
                              const StallReading& now);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::dispatch
