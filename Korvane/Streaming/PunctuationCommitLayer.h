#pragma once

#include "Korvane/Streaming/CommitLayerUpdate.h"
#include "platform/dispatch/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace korvane {

// Turns a recognizer's partial hypotheses into live-caption text: committed
// text, which only grows, and ghost text, the tail that may still change.
// Text is committed at the last punctuation mark of a hypothesis, after a
// quiet spell without hypotheses, at an end of utterance or on request.
// Operations run one at a time under the layer's lock.
class PunctuationCommitLayer : public std::enable_shared_from_this<PunctuationCommitLayer> {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // `punctuationMarks` are user-perceived characters. The debounce timers
    // wait and fire on `timerQueue` (and the layer's dates come from its
    // clock); without one the layer makes its own on the system clock.
    // Throws std::invalid_argument when `debounceTimeout` is negative, not
    // finite, or 2^64 nanoseconds or more.
    static std::shared_ptr<PunctuationCommitLayer>
    create(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
           std::shared_ptr<platform::dispatch::SerialQueue> timerQueue = nullptr);

    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    // `text` is the whole uncommitted hypothesis.
    CommitLayerUpdate processPartialText(std::string_view text);
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    void reset();

    // The callback receives every update, also those of a timeout commit,
    // on the thread of the operation that made it and while the layer's
    // lock is held: it must not call the layer.
    void setUpdateCallback(UpdateCallback callback);

    double debounceTimeout() const { return debounceTimeout_; }
    const std::set<std::string>& punctuationMarks() const { return punctuationMarks_; }
    bool commitOnTimeout() const { return commitOnTimeout_; }

private:
    struct Passkey {};

public:
    PunctuationCommitLayer(Passkey, double debounceTimeout, std::set<std::string> punctuationMarks,
                           bool commitOnTimeout, std::shared_ptr<platform::dispatch::SerialQueue> timerQueue);

private:
    CommitLayerUpdate commitAll(CommitReason reason);
    CommitLayerUpdate makeUpdate(std::optional<CommitReason> reason) const;
    void emit(const CommitLayerUpdate& update) const;
    void invalidateDebounce();
    void startDebounceTimer();
    void commitGhostText(CommitReason reason);
    // The ghost text joined to the committed text, a space between them
    // unless the committed text ends in white space.
    void appendGhostToCommitted();

    const double debounceTimeout_;
    const std::set<std::string> punctuationMarks_;
    const bool commitOnTimeout_;
    const std::shared_ptr<platform::dispatch::SerialQueue> timerQueue_;

    mutable std::mutex mutex_;
    std::string committedText_;
    std::string ghostText_;
    std::chrono::system_clock::time_point lastUpdateTime_;
    // Set when the pending timer is invalidated; the timer checks it after
    // its wait.
    std::shared_ptr<std::atomic<bool>> debounceCancelled_;
    // Wraps on overflow; a timer acts only while the value it captured is
    // current.
    std::uint64_t debounceGeneration_ = 0;
    UpdateCallback updateCallback_;
};

} // namespace korvane
