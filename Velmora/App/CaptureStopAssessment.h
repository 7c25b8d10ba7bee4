#pragma once

#include "Velmora/Domain/CapturedAudioAssessment.h"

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
    // The capture broke off because the drive had kept it waiting in
    // memory up to the memory's bound: nothing after that was recorded.
    bool memoryFull = false;
    // The input gave nothing but silence, as a muted microphone does.
    bool heardOnlySilence = false;

    // What the interruption alone said.
    std::optional<std::string> interruptionDescription;

    static CaptureStopAssessment make(std::exception_ptr interruption, std::exception_ptr stopError);
    // The same capture once its words need not wait for the writer (they
    // come from a copy of the recording): the writer's time-out is no
    // failure of the capture.
    CaptureStopAssessment withoutWriterWait() const;

    // What the recording holds, judged from its file and from how the
    // capture went: an input that gave only silence recorded nothing,
    // however long it ran.
    CapturedAudioAssessment judged(CapturedAudioAssessment fromFile) const;
};

} // namespace velmora
