#pragma once

#include "Velmora/Audio/AudioRecorderError.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// A storage budget no test recording comes near.
inline constexpr int64_t generousBudget = int64_t{1} << 30;

// The AudioRecorderError kind inside `error`, or none for another error.
inline std::optional<AudioRecorderError::Kind> kindOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AudioRecorderError& recorderError) {
        return recorderError.kind();
    } catch (...) {
        return std::nullopt;
    }
}

// Runs `action` and answers the kind of AudioRecorderError it threw; none
// when it threw nothing or something else.
template <typename Action>
std::optional<AudioRecorderError::Kind> kindThrownBy(Action&& action) {
    try {
        action();
    } catch (...) {
        return kindOf(std::current_exception());
    }
    return std::nullopt;
}

// Collects what a callback receives, for tests to wait on.
template <typename Value>
class Inbox {
public:
    std::function<void(Value)> callback() {
        return [this](Value value) {
            std::lock_guard guard(mutex_);
            values_.push_back(std::move(value));
            changed_.notify_all();
        };
    }
    bool waitForCount(size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return values_.size() >= count; });
    }
    std::vector<Value> values() {
        std::lock_guard guard(mutex_);
        return values_;
    }
    size_t count() {
        std::lock_guard guard(mutex_);
        return values_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Value> values_;
};

// Holds whoever passes until the test opens it.
class Gate {
public:
    void close() {
        std::lock_guard guard(mutex_);
        open_ = false;
    }
    void open() {
        std::lock_guard guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int waiting_ = 0;
};

} // namespace velmora::testing
