/*
 * Runs queued jobs on one thread that loops over a lock-protected state holding a plain FIFO and a
 * map ordered by deadline. Producers add a job and signal under the lock, and the loop picks one,
 * releases the lock and runs it. The thread and the queue object share ownership of that state, so
 * the loop can finish even when a job destroys the queue.
 */
#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>

#include <deque>
#include <limits>
#include <map>
#include <thread>

namespace platform::dispatch {

struct SerialQueue::State {
    std::shared_ptr<Clock> clock;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> ready;
    std::multimap<double, std::function<void()>> timed;
    uint64_t generation = 0;
    bool stopping = false;
    std::thread thread;

    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            std::function<void()> job;
            // Equal deadlines run in the order they were added, since a multimap inserts after
            // existing equal keys.
            if (!timed.empty() && clock->uptime() >= timed.begin()->first) {
                job = std::move(timed.begin()->second);
                timed.erase(timed.begin());
            } else if (!ready.empty()) {
                job = std::move(ready.front());
                ready.pop_front();
            } else if (stopping) {
                // Reached only with no plain job left, so jobs queued by the last jobs still run
                // before the thread ends.
                return;
            }
            if (job) {
                lock.unlock();
                job();
                // The job's captures may own the queue; let them go before
                // the lock is taken again.
                job = nullptr;
                lock.lock();
                continue;
            }
            // A new timed job may be due before the one being waited for. With a wait until 11.0,
            // adding 10.5 changes the generation, which ends the wait so that the deadline is
            // computed again.
            uint64_t seen = generation;
            double deadline = timed.empty() ? std::numeric_limits<double>::infinity() : timed.begin()->first;
            clock->waitUntil(lock, changed, deadline, [&] { return stopping || !ready.empty() || generation != seen; });
        }
    }
};

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Clock> clock)
    : label_(std::move(label)), clock_(std::move(clock)), state_(std::make_shared<State>()) {
    state_->clock = clock_;
    // Linux limits thread names to 15 characters plus the terminator and rejects longer ones, so
    // the end of the label is kept: 20 characters lose their first 5.
    std::string threadName = label_.substr(label_.size() > 15 ? label_.size() - 15 : 0);
    state_->thread = std::thread([state = state_, threadName] {
        ::pthread_setname_np(::pthread_self(), threadName.c_str());
        state->run();
    });
}

SerialQueue::~SerialQueue() {
    std::multimap<double, std::function<void()>> dropped;
    {
        std::lock_guard guard(state_->mutex);
        state_->stopping = true;
        // Swapped out so that the captures are destroyed after the lock is released; their
        // destructors may call back into code that takes it.
        dropped.swap(state_->timed);
    }
    state_->changed.notify_all();
    // A thread cannot join itself, so a queue destroyed by its own job detaches instead.
    if (std::this_thread::get_id() == state_->thread.get_id()) {
        state_->thread.detach();
    } else {
        state_->thread.join();
    }
}

// A job may destroy the queue as soon as the lock is released, so nothing of
// the queue object is touched after that; the local reference keeps the
// shared state alive until the lock guard is gone.
void SerialQueue::async(std::function<void()> job) {
    std::shared_ptr<State> state = state_;
    std::lock_guard guard(state->mutex);
    state->ready.push_back(std::move(job));
    state->changed.notify_all();
}

void SerialQueue::asyncAfter(double deadline, std::function<void()> job) {
    std::shared_ptr<State> state = state_;
    std::lock_guard guard(state->mutex);
    state->timed.emplace(deadline, std::move(job));
    ++state->generation;
    state->changed.notify_all();
}

void SerialQueue::sync(const std::function<void()>& job) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    async([&] {
        job();
        std::lock_guard guard(mutex);
        finished = true;
        // Notified under the lock because the mutex and condition live on the waiting caller's
        // stack: it cannot return and destroy them until the guard is released.
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == state_->thread.get_id();
}

} // namespace platform::dispatch
