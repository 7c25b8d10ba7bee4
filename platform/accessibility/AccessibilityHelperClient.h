#pragma once

#include "platform/accessibility/AccessibilityHelperProtocol.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::accessibility::helper {

// The client's end of the accessibility helper: starts the helper at the
// first request, sends one request at a time, and gives each a bound
// between the helper's signs of life (its answer, or word that the bus
// keeps answering the request's messages) and a ceiling in all. A helper
// that overruns either is killed (it may be caught in the library's
// deadlock, from which nothing frees it), journaled with why, reaped at
// once, and a new one started; one found ended is started again at the
// next request. The handles of a helper that went read as failed.
// Safe to call from any thread: requests wait for each other.
class AccessibilityHelperClient {
public:
    // `program` empty or missing: every request goes unanswered.
    explicit AccessibilityHelperClient(std::filesystem::path program);
    ~AccessibilityHelperClient();
    AccessibilityHelperClient(const AccessibilityHelperClient&) = delete;
    AccessibilityHelperClient& operator=(const AccessibilityHelperClient&) = delete;

    // Which helper answered: handles are the helper's own.
    using Generation = std::uint64_t;
    struct Answer {
        MessageReader reply;
        Generation generation = 0;
    };
    // The reply to `operation` with `arguments` (whose first field, for an
    // element's request, is its handle), with at most `bound` between the
    // helper's signs of life and at most `ceiling` in all; the bus's own
    // messages are bounded by `messagingTimeout`. Nothing when no helper
    // could answer, when the bus is out of reach, or when `handleOf` names a
    // helper that has gone.
    std::optional<Answer> call(Operation operation, const MessageWriter& arguments,
                               std::chrono::milliseconds messagingTimeout, std::chrono::milliseconds bound,
                               std::chrono::milliseconds ceiling, std::optional<Generation> handleOf = std::nullopt);
    // Gives a handle back to the helper that made it, with the next request.
    void release(Generation generation, Handle handle);

    // The helper that runs now, for the tests that make one stop answering;
    // none before the first request and after one was ended.
    std::optional<pid_t> helperProcess() const;

private:
    using Clock = std::chrono::steady_clock;

    // One request at a time, a waiting one giving up at its deadline. Not a
    // std::timed_mutex: its wait against the steady clock is a call
    // (pthread_mutex_clocklock) that the ThreadSanitizer of Debian's GCC 12
    // does not see, so that it takes every unlock for one of a free mutex.
    class RequestTurn {
    public:
        void lock() {
            std::unique_lock guard(mutex_);
            free_.wait(guard, [this] { return !taken_; });
            taken_ = true;
        }
        bool try_lock_until(Clock::time_point deadline) {
            std::unique_lock guard(mutex_);
            if (!free_.wait_until(guard, deadline, [this] { return !taken_; })) return false;
            taken_ = true;
            return true;
        }
        void unlock() {
            {
                std::lock_guard guard(mutex_);
                taken_ = false;
            }
            free_.notify_one();
        }

    private:
        std::mutex mutex_;
        std::condition_variable free_;
        bool taken_ = false;
    };

    class Keeper;

    bool start();
    // Kills the helper (if it still runs), has it reaped and forgets it.
    void discard();
    bool awaitReady(Clock::time_point deadline);
    bool send(const std::string& bytes, Clock::time_point deadline);
    // The next frame of the helper by `deadline`, which its signs of life
    // move on (up to `ceiling`); a progress frame is such a sign.
    std::optional<std::string> receive(Clock::time_point deadline);
    std::optional<std::string> receiveAnswer(Clock::time_point& deadline, std::chrono::milliseconds bound,
                                             Clock::time_point ceiling, Clock::time_point& lastProgress);

    const std::filesystem::path program_;
    mutable RequestTurn mutex_;
    pid_t process_ = -1;
    int socket_ = -1;
    bool ready_ = false;
    bool connected_ = false;
    // A helper was ended for overrunning: its successor, started at once,
    // is not waited for until then, so that the burst of requests it
    // overran in (a press asks several) waits for one bound, not for one
    // each, and the next burst finds the successor ready.
    Clock::time_point impatientUntil_{};
    Clock::time_point startedAt_{};
    Generation generation_ = 0;
    std::string input_;
    std::vector<Handle> released_;
    // Starts the helpers and reaps the ended ones.
    std::unique_ptr<Keeper> keeper_;
};

} // namespace platform::accessibility::helper
