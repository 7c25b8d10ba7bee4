/*
 * Runs one thread that watches memory pressure, first through a kernel trigger and, if that cannot
 * be set or fails later, by reading the pressure file at intervals. In trigger mode the thread
 * sleeps in poll() on two descriptors, the trigger and an eventfd that cancelling writes to, and
 * checks each wake against recorded stall totals. In polling mode it waits on a condition variable
 * through the clock, so tests can drive it. The handler is called without the mutex held.
 */
#include "platform/dispatch/MemoryPressureSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace platform::dispatch {

namespace {

struct ParsedTrigger {
    std::string kind;
    std::uint64_t thresholdMicroseconds = 0;
    std::uint64_t windowMicroseconds = 0;
};

// "<some|full> <threshold us> <window us>", as the kernel takes it.
// The number after `name` on the line of a pressure file that begins with
// `kind` ("some" or "full") and a space.
template <typename Number>
std::optional<Number> pressureField(std::string_view contents, std::string_view kind, std::string_view name) {
    std::size_t lineStart = 0;
    while (lineStart < contents.size()) {
        std::size_t lineEnd = contents.find('\n', lineStart);
        // The last line may lack a newline.
        if (lineEnd == std::string_view::npos) lineEnd = contents.size();
        const std::string_view line = contents.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // The space after the kind is required, so a longer word that merely begins with "some"
        // does not match.
        if (!line.starts_with(kind) || line.size() <= kind.size() || line[kind.size()] != ' ') continue;
        const std::size_t field = line.find(name);
        if (field == std::string_view::npos) return std::nullopt;
        const char* begin = line.data() + field + name.size();
        Number value = 0;
        const auto [end, error] = std::from_chars(begin, line.data() + line.size(), value);
        // Parsing stops at the first character that does not belong to the number; a missing or
        // out-of-range number gives nothing.
        if (error != std::errc() || end == begin) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// "some 150000 2000000" gives the kind "some", a threshold of 150000 and a window of 2000000. Text
// after the second number is ignored.
std::optional<ParsedTrigger> parseTrigger(std::string_view trigger) {
    ParsedTrigger parsed;
    const std::size_t space = trigger.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    parsed.kind = std::string(trigger.substr(0, space));
    if (parsed.kind != "some" && parsed.kind != "full") return std::nullopt;
    std::string_view rest = trigger.substr(space);
    for (std::uint64_t* number : {&parsed.thresholdMicroseconds, &parsed.windowMicroseconds}) {
        // from_chars does not skip spaces itself. When only spaces are left, find_first_not_of()
        // gives npos, min() cuts it to the length, and the parse of the empty rest fails.
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), *number);
        if (error != std::errc() || end == rest.data()) return std::nullopt;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    }
    if (parsed.windowMicroseconds == 0) return std::nullopt;
    return parsed;
}

} // namespace

// Shared by the source and its thread. The mutex guards the two plain flags and pairs with the
// condition variable; the kernel trigger flag is atomic because it is read without the lock.
struct MemoryPressureSource::State {
    Handler handler;
    Options options;
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    bool started = false;
    std::atomic<bool> kernelTrigger{false};
    // Wakes a thread that sleeps in poll() on the kernel trigger.
    int wakeFD = -1;
    std::thread thread;

    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }

    std::optional<std::uint64_t> readStallTotal(std::string_view kind) const {
        // The file is opened afresh for each reading. If it cannot be opened the contents are
        // empty and no total is found.
        std::ifstream stream(options.pressureFile);
        const std::string contents{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        return stallTotal(contents, kind);
    }

    std::optional<TriggerDescriptor> setKernelTrigger() const {
        const int fd = ::open(options.pressureFile.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        // The kernel wants the terminating zero with the trigger.
        if (::write(fd, options.trigger.c_str(), options.trigger.size() + 1) < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // The descriptor stays open because the kernel drops the trigger when it is closed;
        // watchTrigger() closes it at the end.
        return TriggerDescriptor{fd, POLLPRI};
    }

    // Answers false when no trigger could be set, so that the caller polls.
    bool watchTrigger() {
        const auto trigger = options.setTrigger ? options.setTrigger() : setKernelTrigger();
        if (!trigger || trigger->descriptor < 0) return false;
        const int fd = trigger->descriptor;
        const auto parsed = parseTrigger(options.trigger);
        // 2000000 microseconds become 2.0 seconds. If the trigger text cannot be parsed, the kind
        // stays empty, no readings are taken and each wake is reported.
        const double windowSeconds = parsed ? static_cast<double>(parsed->windowMicroseconds) / 1e6 : 0;
        const std::string kind = parsed ? parsed->kind : "";
        std::vector<StallReading> readings;
        const auto reading = [this, &kind]() -> std::optional<StallReading> {
            if (kind.empty()) return std::nullopt;
            const auto total = readStallTotal(kind);
            if (!total) return std::nullopt;
            return StallReading{options.clock->uptime(), *total};
        };
        if (const auto first = reading()) readings.push_back(*first);
        // Said once the first reading is taken: a wake is judged against it.
        kernelTrigger = true;
        bool failed = false;
        while (!isCancelled()) {
            pollfd fds[2] = {{fd, trigger->wakeEvents, 0}, {wakeFD, POLLIN, 0}};
            // Nothing is due until the trigger fires or the watch is cancelled.
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                // A signal interrupted the sleep; go round again and recheck for cancellation.
                if (errno == EINTR) continue;
                failed = true;
                break;
            }
            // Checked ahead of the trigger, so a cancel that arrives together with a wake wins.
            if (fds[1].revents & POLLIN) break;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                // The descriptor can report no more wakes, so run() goes on to polling.
                failed = true;
                break;
            }
            const bool woken = (fds[0].revents & trigger->wakeEvents) != 0;
            const auto now = reading();
            if (woken) {
                // Without a current or an earlier reading there is nothing to judge by, and the
                // wake is reported rather than lost.
                if (!now || readings.empty() || stallBearsOut(options.trigger, readings, *now)) handler();
            }
            if (now) {
                // Added after the judgement, since a reading compared with itself would show no
                // growth. With a 2 s window and readings at 10, 13, 14 and now 16, the loop below
                // drops 10 and 13 and keeps 14 as the next baseline.
                readings.push_back(*now);
                // The latest reading a window old stays, for the next wake.
                while (readings.size() > 1 && readings[1].seconds <= now->seconds - windowSeconds)
                    readings.erase(readings.begin());
            }
            // poll() reports POLLIN for as long as data is waiting, so unread data would wake the
            // loop again at once.
            if (woken && (trigger->wakeEvents & POLLIN)) {
                std::uint64_t drained = 0;
                [[maybe_unused]] const auto count = ::read(fd, &drained, sizeof drained);
            }
        }
        ::close(fd);
        kernelTrigger = false;
        // A cancelled watch answers true and the thread ends; a broken one answers false.
        return !failed;
    }

    void poll() {
        bool wasAbove = false;
        while (true) {
            {
                std::unique_lock lock(mutex);
                const double deadline = options.clock->uptime() + options.pollInterval;
                // Sleeps with the mutex released and returns early on cancel. The first read thus
                // comes one interval after polling starts.
                if (options.clock->waitUntil(lock, changed, deadline, [&] { return cancelled; })) return;
            }
            std::ifstream stream(options.pressureFile);
            const std::string contents{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
            const auto average = someAverage10(contents);
            // With a threshold of 10, averages of 4, 12, 15, 8 and 11 call the handler at 12 and
            // at 11. An unreadable average counts as below.
            const bool above = average && *average >= options.pollThreshold;
            // Only the rise counts: pressure that lasts is one event.
            if (above && !wasAbove) handler();
            wasAbove = above;
        }
    }

    void run() {
        if (options.usesTrigger && watchTrigger()) return;
        if (!isCancelled()) poll();
    }
};

MemoryPressureSource::MemoryPressureSource(Handler handler) : MemoryPressureSource(std::move(handler), Options{}) {}

MemoryPressureSource::MemoryPressureSource(Handler handler, Options options) : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    state_->options = std::move(options);
    // Options may carry a null clock, and both modes use it without a check.
    if (!state_->options.clock) state_->options.clock = Clock::system();
    state_->wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

MemoryPressureSource::~MemoryPressureSource() {
    // Must come before the close, as the thread may still be sleeping on this descriptor.
    cancel();
    if (state_->wakeFD >= 0) ::close(state_->wakeFD);
}

void MemoryPressureSource::resume() {
    std::lock_guard lock(state_->mutex);
    if (state_->started || state_->cancelled) return;
    state_->started = true;
    // The thread holds its own share of the state.
    state_->thread = std::thread([state = state_] { state->run(); });
}

void MemoryPressureSource::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the mutex, so the polling thread cannot miss it between testing the flag and
        // going to sleep.
        state_->cancelled = true;
    }
    state_->changed.notify_all();
    if (state_->wakeFD >= 0) {
        const std::uint64_t one = 1;
        // The eventfd is not read anywhere, so it stays readable: a write made before the thread
        // reaches poll() still wakes it.
        [[maybe_unused]] const auto written = ::write(state_->wakeFD, &one, sizeof one);
    }
    // A thread cannot join itself, hence the id check. After a join the thread is no longer
    // joinable, which makes a second call harmless.
    if (state_->thread.joinable() && state_->thread.get_id() != std::this_thread::get_id()) state_->thread.join();
}

bool MemoryPressureSource::usesKernelTrigger() const {
    return state_->kernelTrigger;
}

std::optional<std::uint64_t> MemoryPressureSource::stallTotal(std::string_view contents, std::string_view kind) {
    return pressureField<std::uint64_t>(contents, kind, "total=");
}

bool MemoryPressureSource::stallBearsOut(std::string_view trigger, const std::vector<StallReading>& earlier,
                                         const StallReading& now) {
    const auto parsed = parseTrigger(trigger);
    if (!parsed || earlier.empty()) return true;
    // Starts at the oldest reading and moves to the latest one at least a window old. With the
    // default trigger, readings of 100000 at 10 s and 200000 at 13 s, and 300000 now at 16 s, the
    // base is the one at 13 s; growth of 100000 is under 150000, so the answer is false.
    const StallReading* base = &earlier.front();
    for (const StallReading& reading : earlier)
        if (reading.seconds <= now.seconds - static_cast<double>(parsed->windowMicroseconds) / 1e6) base = &reading;
    // The totals are unsigned, so this comparison comes first: a total that went down would wrap
    // to a huge growth in the subtraction.
    return now.totalMicroseconds >= base->totalMicroseconds &&
           now.totalMicroseconds - base->totalMicroseconds >= parsed->thresholdMicroseconds;
}

std::optional<double> MemoryPressureSource::someAverage10(std::string_view contents) {
    return pressureField<double>(contents, "some", "avg10=");
}

} // namespace platform::dispatch
