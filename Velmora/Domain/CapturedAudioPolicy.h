#pragma once

#include "Velmora/Domain/CapturedAudioAssessment.h"

#include <exception>
#include <filesystem>

namespace velmora {

struct CapturedAudioPolicy {
    static constexpr double minimumUsableDuration = 0.3;
    // A recording without speech shorter than this is dropped silently
    // instead of being kept for recovery.
    static constexpr double discardWithoutSpeechBelowDuration = 1.5;
    // A recording is read no further: nothing asks how long one is beyond
    // it, and a small file that decodes to hours is never counted to its
    // end. Longer audio is judged usable with this duration.
    static constexpr double judgedDuration = discardWithoutSpeechBelowDuration;

    // Judges the recording at `fileURL`, reading at most judgedDuration of
    // it. Never fails.
    static CapturedAudioAssessment assess(const std::filesystem::path& fileURL);

    // True exactly when there is no transcript, the error is the empty
    // recognition result, and the audio is usable and shorter than 1.5 s.
    static bool shouldDiscardAfterNoSpeech(const CapturedAudioAssessment& assessment, const std::exception* error,
                                           bool hasTranscript);
    // The same for an error as caught and kept; an empty pointer is no
    // empty result.
    static bool shouldDiscardAfterNoSpeech(const CapturedAudioAssessment& assessment, std::exception_ptr error,
                                           bool hasTranscript);
};

} // namespace velmora
