/*
 * Condenses the two exceptions a capture can leave behind, one from its interruption and one from
 * its stop, into flags and a failure text. `make` does the sorting, with a null exception meaning
 * that nothing went wrong on that side. `withoutWriterWait` and `judged` then refine the result
 * and leave the assessment itself unchanged.
 */
#include "Velmora/App/CaptureStopAssessment.h"

#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "platform/foundation/PosixError.h"

#include <cerrno>

#include <stdexcept>

namespace velmora {

namespace {

std::optional<std::string> trimmedDescription(std::exception_ptr error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return nonEmpty(exception.what());
    } catch (...) {
        return std::nullopt;
    }
}

bool isFullVolume(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const platform::foundation::PosixError& systemError) {
        // A used-up disk quota counts as a full volume too, since writes fail although the drive
        // may have room.
        return systemError.code() == ENOSPC || systemError.code() == EDQUOT;
    } catch (...) {
        return false;
    }
}

} // namespace

CaptureStopAssessment CaptureStopAssessment::make(std::exception_ptr interruption, std::exception_ptr stopError) {
    CaptureStopAssessment assessment;
    assessment.finishTimedOut = AudioRecorderError::holds(stopError, AudioRecorderError::Kind::writerFinishTimedOut);
    assessment.heardOnlySilence = AudioRecorderError::holds(stopError, AudioRecorderError::Kind::onlySilenceReceived);
    assessment.volumeFull = isFullVolume(interruption) || isFullVolume(stopError);
    assessment.memoryFull = AudioRecorderError::holds(interruption, AudioRecorderError::Kind::writerBacklogExceeded);
    const auto interruptionText = trimmedDescription(interruption);
    const auto stopText = trimmedDescription(stopError);
    assessment.interruptionDescription = interruptionText;
    // Both texts are kept, interruption first: "A" and "B" give "A B", while "A" twice gives just
    // "A".
    if (interruptionText && stopText) {
        assessment.failureDescription =
            *interruptionText == *stopText ? *interruptionText : *interruptionText + " " + *stopText;
    } else if (interruptionText) {
        assessment.failureDescription = interruptionText;
    } else {
        assessment.failureDescription = stopText;
    }
    return assessment;
}

CaptureStopAssessment CaptureStopAssessment::withoutWriterWait() const {
    CaptureStopAssessment waited = *this;
    if (!finishTimedOut) return waited;
    waited.finishTimedOut = false;
    // The joined text may contain the time-out's words, so it is replaced by the interruption's
    // own: "A B" becomes "A", and a time-out alone leaves no failure.
    waited.failureDescription = interruptionDescription;
    return waited;
}

CapturedAudioAssessment CaptureStopAssessment::judged(CapturedAudioAssessment fromFile) const {
    // Silence overrides only a usable verdict; any other finding from the file stands.
    if (heardOnlySilence && std::holds_alternative<CapturedAudioAssessment::Usable>(fromFile.value)) {
        return CapturedAudioAssessment::noAudio();
    }
    return fromFile;
}

} // namespace velmora
