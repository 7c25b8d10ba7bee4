/*
 * Judges a finished recording from its frame count and sample rate, then decides from that
 * judgement whether a dictation without speech may be dropped. Both steps use the same minimum
 * duration, so audio judged too short never qualifies for the silent discard. The overload for a
 * kept exception unwraps it and defers to the one that takes a plain pointer.
 */
#include "Velmora/Domain/CapturedAudioPolicy.h"

#include "Velmora/Domain/TranscriptionError.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"

#include <cmath>
#include <optional>
#include <system_error>

namespace velmora {

CapturedAudioAssessment CapturedAudioPolicy::assess(const std::filesystem::path& fileURL) {
    std::error_code error;
    // With the error_code overload a failed lookup gives false instead of throwing, so a path that
    // cannot be examined also counts as no audio.
    if (!std::filesystem::exists(fileURL, error)) return CapturedAudioAssessment::noAudio();

    int64_t frames = 0;
    double sampleRate = 0;
    try {
        platform::audio::AudioFileReader reader(fileURL, platform::audio::AudioFileReadOptions{judgedDuration});
        frames = reader.length();
        sampleRate = reader.processingFormat().sampleRate;
    } catch (const platform::audio::AudioFileError& error) {
        // Hitting the read limit is a result, not a failure: the audio is longer than 1.5 s and so
        // well above the 0.3 s minimum.
        if (error.kind() == platform::audio::AudioFileError::Kind::longerThanAllowed) {
            return CapturedAudioAssessment::usable(judgedDuration);
        }
        return CapturedAudioAssessment::unreadable();
    } catch (const std::exception&) {
        return CapturedAudioAssessment::unreadable();
    }
    // Must precede the division, which needs a finite, positive rate. At 16000 Hz, 4800 frames
    // give 0.3 s and are usable; 4799 are too short.
    if (frames < 1 || !std::isfinite(sampleRate) || sampleRate <= 0) return CapturedAudioAssessment::noAudio();

    const double duration = static_cast<double>(frames) / sampleRate;
    if (duration >= minimumUsableDuration) return CapturedAudioAssessment::usable(duration);
    return CapturedAudioAssessment::tooShort(duration);
}

bool CapturedAudioPolicy::shouldDiscardAfterNoSpeech(const CapturedAudioAssessment& assessment,
                                                     const std::exception* error, bool hasTranscript) {
    if (hasTranscript) return false;
    // The cast of a null pointer gives null, so a missing error ends here with false.
    const auto* transcriptionError = dynamic_cast<const TranscriptionError*>(error);
    if (transcriptionError == nullptr || transcriptionError->errorCase() != TranscriptionError::Case::emptyResult) {
        return false;
    }
    const auto* usable = std::get_if<CapturedAudioAssessment::Usable>(&assessment.value);
    if (usable == nullptr) return false;
    // Longer recordings carry exactly 1.5 s, so the strict upper bound keeps them: 1.49 s is
    // discarded, 1.5 s is not.
    return std::isfinite(usable->duration) && usable->duration >= minimumUsableDuration &&
           usable->duration < discardWithoutSpeechBelowDuration;
}

bool CapturedAudioPolicy::shouldDiscardAfterNoSpeech(const CapturedAudioAssessment& assessment,
                                                     std::exception_ptr error, bool hasTranscript) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return shouldDiscardAfterNoSpeech(assessment, &caught, hasTranscript);
    } catch (...) {
        return false;
    }
}

} // namespace velmora
