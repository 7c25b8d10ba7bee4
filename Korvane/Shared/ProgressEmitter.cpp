/*
 * Runs progress sessions over a stream: opening one yields 0.0, reports yield clamped values, and
 * finishing or failing ends the stream and forgets it. The stream, its continuation and the active
 * flag change together under one lock, so ensureSession() after an end starts a fresh stream.
 */
#include "Korvane/Shared/ProgressEmitter.h"

namespace korvane {

ProgressStream ProgressEmitter::ensureSession() {
    std::lock_guard guard(lock_);
    if (streamStorage_) return *streamStorage_;
    return startSession();
}

// The caller must already hold lock_; locking again here would deadlock.
ProgressStream ProgressEmitter::startSession() {
    if (streamStorage_) return *streamStorage_;
    auto [stream, continuation] = ProgressStream::makeStream();
    streamStorage_ = stream;
    continuation_ = continuation;
    isActive_ = true;
    continuation.yield(0.0);
    return stream;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard guard(lock_);
    if (!isActive_ || !continuation_) return;
    // NaN passes through unchanged, as neither comparison holds for it.
    if (progress <= 0.0) {
        progress = 0.0;
    } else if (progress > 1.0) {
        progress = 1.0;
    }
    continuation_->yield(progress);
}

void ProgressEmitter::finishSession() {
    std::lock_guard guard(lock_);
    if (!isActive_) return;
    if (continuation_) {
        continuation_->yield(1.0);
        continuation_->finish();
    }
    continuation_.reset();
    streamStorage_.reset();
    isActive_ = false;
}

// Yields no closing 1.0, so a consumer sees the last reported value and then the error.
void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard guard(lock_);
    if (continuation_) continuation_->finish(std::move(error));
    continuation_.reset();
    streamStorage_.reset();
    isActive_ = false;
}

} // namespace korvane
