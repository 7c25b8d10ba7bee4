#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace platform::input {

// Collects what a listener thread reports and lets the test wait for it.
template <typename T>
class Inbox {
public:
    void add(T value) {
        std::lock_guard guard(lock_);
        items_.push_back(value);
        changed_.notify_all();
    }
    // Waits (at most 30 s) until `count` items arrived; answers them all.
    std::vector<T> waitFor(std::size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(30), [&] { return items_.size() >= count; });
        return items_;
    }
    std::vector<T> now() {
        std::lock_guard guard(lock_);
        return items_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<T> items_;
};

} // namespace platform::input
