#pragma once

#include "platform/dispatch/Clock.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::dispatch {

// Tells its handler when the system runs short of memory, from the
// kernel's pressure stall information. Where the kernel accepts a trigger
// on the pressure file, the source sleeps until the kernel wakes it;
// otherwise (an older kernel, a container without the right to set one) it
// reads the file at an interval and reports each rise of the ten-second
// stall average over the threshold. The handler runs on the source's own
// thread and is told nothing about how severe the pressure is.
class MemoryPressureSource {
public:
    using Handler = std::function<void()>;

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

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::dispatch
