#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace korvane {

// Child tasks that run at the same time, each on a thread of its own, and
// whose results the owner takes one at a time in the order they finish.
//
// The first error a child throws reaches the owner through `next()`. Leaving
// the group's scope, normally or by that error, cancels every child still
// running (through the stop token it was given) and waits until all of them
// have ended, so no child outlives the group and no result is kept past it.
// Only the owning thread adds tasks and takes results.
template <class Result>
class ThrowingTaskGroup {
public:
    using Task = std::function<Result(std::stop_token)>;

    // Cancelling `parent` cancels every child.
    explicit ThrowingTaskGroup(std::stop_token parent = {})
        : parentLink_(std::move(parent), StopRequester{&stopSource_}) {}

    ThrowingTaskGroup(const ThrowingTaskGroup&) = delete;
    ThrowingTaskGroup& operator=(const ThrowingTaskGroup&) = delete;

    ~ThrowingTaskGroup() {
        cancelAll();
        for (std::thread& child : children_)
            if (child.joinable()) child.join();
    }

    // Starts `task` at once. Throws std::system_error when no thread can be
    // started; the task then never runs.
    void addTask(Task task) {
        ++running_;
        try {
            children_.emplace_back([this, task = std::move(task), token = stopSource_.get_token()] {
                Outcome outcome;
                try {
                    outcome.template emplace<1>(task(token));
                } catch (...) {
                    outcome.template emplace<2>(std::current_exception());
                }
                {
                    std::lock_guard lock(mutex_);
                    finished_.push_back(std::move(outcome));
                }
                changed_.notify_all();
            });
        } catch (...) {
            --running_;
            throw;
        }
    }

    // The result of the next child to finish, or its error rethrown; none
    // when no child is left to wait for.
    std::optional<Result> next() {
        if (running_ == 0) return std::nullopt;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !finished_.empty(); });
        Outcome outcome = std::move(finished_.front());
        finished_.pop_front();
        lock.unlock();
        --running_;
        if (outcome.index() == 2) std::rethrow_exception(std::get<2>(outcome));
        return std::move(std::get<1>(outcome));
    }

    // Children added and not yet taken with `next()`.
    std::size_t pendingCount() const { return running_; }

    // Asks every child to stop; the children decide when they notice.
    void cancelAll() { stopSource_.request_stop(); }

private:
    using Outcome = std::variant<std::monostate, Result, std::exception_ptr>;

    struct StopRequester {
        std::stop_source* source;
        void operator()() const { source->request_stop(); }
    };

    std::stop_source stopSource_;
    std::stop_callback<StopRequester> parentLink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Outcome> finished_;
    std::size_t running_ = 0;
    std::vector<std::thread> children_;
};

} // namespace korvane
