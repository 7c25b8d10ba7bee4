#pragma once

#include <functional>
#include <memory>
#include <string>

namespace velmora {

// Where the history's storage work runs: one job at a time, in order, on a
// thread of its own, so that no listing, save or repair holds the main
// thread however large the history or slow the drive. Urgent jobs (what a
// dictation in progress waits for) run before the jobs queued without haste,
// and also inside long work, which offers them its pauses. Posting is safe
// from any thread.
class StorageQueue {
public:
    enum class Priority { urgent, normal };

    virtual ~StorageQueue() = default;

    virtual void post(Priority priority, std::function<void()> job) = 0;
    // For long work running on the queue, between two steps: runs the urgent
    // jobs waiting now (not from inside one of them), and answers false once
    // long work is to stop.
    virtual bool pause() = 0;
    // From now on long work stops at its next pause, until resumed: a quit
    // waits for the saves, not for a listing of the whole history.
    virtual void stopLongWork() = 0;
    virtual void resumeLongWork() = 0;
    // Whether a job has run by the time post() returns, and on the caller's
    // thread.
    virtual bool runsInline() const = 0;

    // A thread named after `label`; destroying the queue runs what was
    // posted, then ends the thread.
    static std::shared_ptr<StorageQueue> thread(const std::string& label);
    // Every job at once, in the caller's turn: for tests that look at each
    // step on one thread.
    static std::shared_ptr<StorageQueue> inlineQueue();
};

} // namespace velmora
