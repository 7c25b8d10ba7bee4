#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace korvane {

// A stream of values from one producer to its consumers, buffered without
// limit, that ends normally or with an error. Copies of either end share the
// same stream. The stream terminates when the producer ends it or when the
// last copy of the consumer end is gone; later values are then dropped.
template <class T>
class AsyncThrowingStream {
    struct State {
        std::mutex lock;
        std::condition_variable_any changed;
        std::deque<T> buffer;
        bool finished = false;
        std::exception_ptr failure;
        bool terminated = false;
        std::function<void()> onTermination;
    };

    // Runs the termination handler once, outside the lock, so that it may
    // use the stream. When the consumers have left, what they left unread
    // goes too: nobody can read it.
    static void terminate(const std::shared_ptr<State>& state, bool consumersLeft = false) {
        std::function<void()> handler;
        {
            std::lock_guard guard(state->lock);
            if (consumersLeft) state->buffer.clear();
            if (state->terminated) return;
            state->terminated = true;
            state->finished = true;
            handler = std::move(state->onTermination);
        }
        state->changed.notify_all();
        if (handler) handler();
    }

    // Shared by the copies of the consumer end; the last one to go
    // terminates the stream.
    struct ConsumerLink {
        explicit ConsumerLink(std::shared_ptr<State> linked) : state(std::move(linked)) {}
        ConsumerLink(const ConsumerLink&) = delete;
        ConsumerLink& operator=(const ConsumerLink&) = delete;
        ~ConsumerLink() { terminate(state, true); }

        std::shared_ptr<State> state;
    };

public:
    // The producer end.
    class Continuation {
    public:
        // Ignored once the stream has ended.
        void yield(T value) const {
            {
                std::lock_guard guard(state_->lock);
                if (state_->finished) return;
                state_->buffer.push_back(std::move(value));
            }
            state_->changed.notify_all();
        }

        // Ends the stream; consumers read what is buffered, then the end (or
        // the error). Later calls change nothing.
        void finish(std::exception_ptr failure = nullptr) const {
            {
                std::lock_guard guard(state_->lock);
                if (state_->finished) return;
                state_->finished = true;
                state_->failure = std::move(failure);
            }
            state_->changed.notify_all();
            terminate(state_);
        }

        // `handler` runs once when the stream terminates, on the thread that
        // ends it or drops the last consumer end; at once when the stream
        // has terminated already. It replaces an earlier handler.
        void setOnTermination(std::function<void()> handler) const {
            {
                std::lock_guard guard(state_->lock);
                if (!state_->terminated) {
                    state_->onTermination = std::move(handler);
                    return;
                }
            }
            if (handler) handler();
        }

    private:
        friend class AsyncThrowingStream;
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<AsyncThrowingStream, Continuation> makeStream() {
        auto state = std::make_shared<State>();
        return {AsyncThrowingStream(state, std::make_shared<ConsumerLink>(state)), Continuation(state)};
    }

    // Waits for the next value. Nothing means the stream ended normally or
    // the wait was cancelled; an error end throws that error once, after
    // which the stream reads as ended.
    std::optional<T> next(std::stop_token stopToken = {}) const {
        std::unique_lock guard(state_->lock);
        state_->changed.wait(guard, stopToken, [&] { return !state_->buffer.empty() || state_->finished; });
        if (!state_->buffer.empty()) {
            T value = std::move(state_->buffer.front());
            state_->buffer.pop_front();
            return value;
        }
        if (state_->failure) std::rethrow_exception(std::exchange(state_->failure, nullptr));
        return std::nullopt;
    }

    // The same stream (not merely equal contents).
    bool operator==(const AsyncThrowingStream& other) const { return state_ == other.state_; }

    // Keeps a stream's consumer end for whoever asks first, and afterwards
    // reaches it without being a consumer itself: once every end handed out
    // is gone the stream terminates, as it would without the handoff. For an
    // owner that has to offer its stream for as long as it lives but must
    // not keep it alive when its consumers have left.
    class Handoff {
    public:
        explicit Handoff(AsyncThrowingStream stream)
            : state_(stream.state_), link_(stream.link_), held_(std::move(stream)) {}

        // A consumer end: the held one at the first call, later a copy of
        // one still alive, or the ended stream when none is.
        AsyncThrowingStream take() const {
            std::lock_guard guard(lock_);
            if (held_) return *std::exchange(held_, std::nullopt);
            return AsyncThrowingStream(state_, link_.lock());
        }

    private:
        std::shared_ptr<State> state_;
        std::weak_ptr<ConsumerLink> link_;
        mutable std::mutex lock_;
        mutable std::optional<AsyncThrowingStream> held_;
    };

private:
    AsyncThrowingStream(std::shared_ptr<State> state, std::shared_ptr<ConsumerLink> link)
        : state_(std::move(state)), link_(std::move(link)) {}
    std::shared_ptr<State> state_;
    std::shared_ptr<ConsumerLink> link_;
};

} // namespace korvane
