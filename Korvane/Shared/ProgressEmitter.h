#pragma once

#include "Korvane/Shared/AsyncThrowingStream.h"

#include <exception>
#include <mutex>
#include <optional>

namespace korvane {

using ProgressStream = AsyncThrowingStream<double>;

// The stream through which a recognizer publishes the progress of one
// transcription as fractions from 0 to 1. A session opens with 0.0 and ends
// with 1.0 (finished) or with an error (failed); a consumer holding an old
// session's stream never sees values of a later one. Operations run one at a
// time.
class ProgressEmitter {
public:
    // The open session's stream, or that of a new session.
    ProgressStream ensureSession();
    // Pushes the value clamped to 0...1, only while a session is open.
    void report(double progress);
    // Pushes 1.0 and ends the stream; nothing without an open session.
    void finishSession();
    // Ends any open stream with the error and returns to idle.
    void failSession(std::exception_ptr error);

private:
    ProgressStream startSession();

    std::mutex lock_;
    std::optional<ProgressStream::Continuation> continuation_;
    std::optional<ProgressStream> streamStorage_;
    bool isActive_ = false;
};

} // namespace korvane
