#pragma once

#include <exception>
#include <optional>
#include <string>

namespace velmora {

// How a capture ended: whether the audio writer was still finishing when
// the recorder stopped, and what went wrong on the way, if anything.
struct CaptureStopAssessment {
    bool finishTimedOut = false;
    std::optional<std::string> failureDescription;
    // The capture broke off because the history's volume took no more
    // bytes; the audio kept before is whole.
    bool volumeFull = false;

    static CaptureStopAssessment make(std::exception_ptr interruption, std::exception_ptr stopError);
};

} // namespace velmora
