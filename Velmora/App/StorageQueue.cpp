/*
 * Runs storage jobs either on a dedicated thread, urgent before normal and each kind in posting
 * order, or at once on the caller's thread. In the threaded queue, post appends under the mutex
 * and wakes the loop, which takes one job at a time and runs it unlocked. A long job calls pause
 * on that same thread to let urgent ones in. The state is shared with the thread, so it can
 * outlive the queue object.
 */
#include "Velmora/App/StorageQueue.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace velmora {

namespace {

class ThreadStorageQueue final : public StorageQueue {
public:
    explicit ThreadStorageQueue(const std::string& label) : state_(std::make_shared<State>()) {
        // Linux allows 15 characters in a thread name. The tail is kept: a label of 20 loses its
        // first 5.
        const std::string name = label.substr(label.size() > 15 ? label.size() - 15 : 0);
        state_->thread = std::thread([state = state_, name] {
            ::pthread_setname_np(::pthread_self(), name.c_str());
            state->run();
        });
    }

    ~ThreadStorageQueue() override {
        {
            std::lock_guard guard(state_->mutex);
            state_->ending = true;
        }
        state_->changed.notify_all();
        // When a job or the store's pacing callback drops the last reference, this runs on the
        // queue's own thread, which cannot join itself. Detached, it still finishes the waiting
        // jobs, kept alive by its own hold on the state.
        if (std::this_thread::get_id() == state_->thread.get_id()) {
            state_->thread.detach();
        } else {
            state_->thread.join();
        }
    }

    void post(Priority priority, std::function<void()> job) override {
        // Held locally because the job may run, and let go of the queue, as soon as the lock is
        // released, while the notification still needs the state.
        std::shared_ptr<State> state = state_;
        {
            std::lock_guard guard(state->mutex);
            (priority == Priority::urgent ? state->urgent : state->normal).push_back(std::move(job));
            if (priority == Priority::urgent) state->urgentWaiting = true;
        }
        state->changed.notify_all();
    }

    bool pause() override {
        State& state = *state_;
        // The atomic flag spares a long job the mutex when nothing urgent waits, so pausing often
        // stays cheap.
        if (!state.runningUrgent && state.urgentWaiting.load()) {
            state.runningUrgent = true;
            // Runs nested in the long job's call, until no urgent job is left, including those
            // posted meanwhile.
            while (auto job = state.take(true)) {
                job->first();
                job.reset();
            }
            state.runningUrgent = false;
        }
        return !state.longWorkStopped.load();
    }

    void stopLongWork() override { state_->longWorkStopped = true; }
    void resumeLongWork() override { state_->longWorkStopped = false; }
    bool runsInline() const override { return false; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> urgent;
        std::deque<std::function<void()>> normal;
        std::atomic<bool> urgentWaiting{false};
        std::atomic<bool> longWorkStopped{false};
        bool ending = false;
        // Only the queue's own thread reads or writes it.
        bool runningUrgent = false;
        std::thread thread;

        // The next job and whether it is urgent, urgent ones first; nothing
        // when none waits (or, for `urgentOnly`, no urgent one).
        std::optional<std::pair<std::function<void()>, bool>> take(bool urgentOnly) {
            std::lock_guard guard(mutex);
            std::optional<std::pair<std::function<void()>, bool>> job;
            if (!urgent.empty()) {
                job.emplace(std::move(urgent.front()), true);
                urgent.pop_front();
            } else if (!urgentOnly && !normal.empty()) {
                job.emplace(std::move(normal.front()), false);
                normal.pop_front();
            }
            // Refreshed under the mutex at each take: with two urgent jobs waiting it stays true
            // after the first and turns false after the second.
            urgentWaiting = !urgent.empty();
            return job;
        }

        void run() {
            while (true) {
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return ending || !urgent.empty() || !normal.empty(); });
                    // Both lists are empty here only when ending is set, so jobs posted before the
                    // end still run.
                    if (urgent.empty() && normal.empty()) return;
                }
                auto job = take(false);
                if (!job) continue;
                // An urgent job gives its pauses to no other one.
                runningUrgent = job->second;
                // Runs without the mutex, so a job may post to this queue. An exception escaping
                // it would leave the thread's function and terminate the program.
                job->first();
                runningUrgent = false;
                // The job's captures may own what posts to the queue; they go
                // before the lock is taken again.
                job.reset();
            }
        }
    };

    std::shared_ptr<State> state_;
};

// A job posted from within a job runs nested inside it, and priority has no effect as nothing ever
// waits. There is no locking, so it belongs on one thread.
class InlineStorageQueue final : public StorageQueue {
public:
    void post(Priority, std::function<void()> job) override { job(); }
    bool pause() override { return !longWorkStopped_; }
    void stopLongWork() override { longWorkStopped_ = true; }
    void resumeLongWork() override { longWorkStopped_ = false; }
    bool runsInline() const override { return true; }

private:
    bool longWorkStopped_ = false;
};

} // namespace

std::shared_ptr<StorageQueue> StorageQueue::thread(const std::string& label) {
    return std::make_shared<ThreadStorageQueue>(label);
}

std::shared_ptr<StorageQueue> StorageQueue::inlineQueue() {
    return std::make_shared<InlineStorageQueue>();
}

} // namespace velmora
