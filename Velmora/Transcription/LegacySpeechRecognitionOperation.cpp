/*
 * Turns the recognizer's callback interface into one blocking call. run checks permission and
 * recognizer support, then puts a promise and the recognition task into the shared result state
 * and waits on the promise's future. The result handler and the stop callback both report to that
 * state, so whichever arrives first ends the wait.
 */
#include "Velmora/Transcription/LegacySpeechRecognitionOperation.h"

#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Transcription/SpeechContextualStrings.h"
#include "platform/unicode/UnicodeText.h"

#include <future>

namespace velmora {

using platform::speech::SpeechRecognizer;
using platform::speech::SpeechRecognizerAuthorizationStatus;

LegacySpeechRecognitionOperation::LegacySpeechRecognitionOperation(std::filesystem::path audioURL,
                                                                   std::string localeIdentifier,
                                                                   std::vector<std::string> vocabulary,
                                                                   RecognizerFactory makeRecognizer)
    : audioURL_(std::move(audioURL)), localeIdentifier_(std::move(localeIdentifier)),
      vocabulary_(std::move(vocabulary)), makeRecognizer_(std::move(makeRecognizer)) {}

void LegacySpeechRecognitionOperation::ensureAuthorization() {
    switch (SpeechRecognizer::authorizationStatus()) {
    case SpeechRecognizerAuthorizationStatus::authorized:
        return;
    case SpeechRecognizerAuthorizationStatus::notDetermined: {
        std::promise<SpeechRecognizerAuthorizationStatus> answer;
        auto status = answer.get_future();
        // The system's answer comes through a callback, so this thread blocks until it arrives;
        // the stop token has no effect during that wait.
        SpeechRecognizer::requestAuthorization(
            [&answer](SpeechRecognizerAuthorizationStatus granted) { answer.set_value(granted); });
        if (status.get() != SpeechRecognizerAuthorizationStatus::authorized) {
            throw TranscriptionError::speechRecognitionPermissionDenied();
        }
        return;
    }
    default:
        throw TranscriptionError::speechRecognitionPermissionDenied();
    }
}

std::string LegacySpeechRecognitionOperation::run(std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
    ensureAuthorization();
    // Checked again because the stop may have come while the permission question was open.
    if (stop.stop_requested()) throw CancellationError();

    auto recognizer = makeRecognizer_(localeIdentifier_);
    // A missing recognizer and one without on-device support give the same error; isAvailable is
    // only asked of a recognizer that passed both.
    if (!recognizer || !recognizer->supportsOnDeviceRecognition()) {
        throw TranscriptionError::onDeviceRecognitionUnavailable(localeIdentifier_);
    }
    if (!recognizer->isAvailable()) throw TranscriptionError::unavailable();

    platform::speech::SpeechURLRecognitionRequest request(audioURL_);
    request.requiresOnDeviceRecognition = true;
    request.shouldReportPartialResults = false;
    request.contextualStrings = speechContextualStrings(vocabulary_);
    request.addsPunctuation = true;

    auto state = resultState_;
    // Registered before the promise is installed: if the stop has already fired, cancel runs right
    // here, the next install fails the promise with CancellationError, and the task started below
    // is cancelled on being handed over.
    std::stop_callback onCancel(stop, [state] { state->cancel(); });
    auto continuation = std::make_shared<std::promise<std::string>>();
    auto transcript = continuation->get_future();
    // The promise goes in before the task starts, since the handler may fire before
    // recognitionTask returns. An outcome that found no promise would be dropped, and the caller
    // would get CancellationError instead of its transcript.
    state->install(continuation);
    state->install(recognizer->recognitionTask(
        request,
        [state](const std::optional<platform::speech::SpeechRecognitionResult>& result, std::exception_ptr error) {
            // A final result wins over an error delivered with it, and a non-final result without
            // an error is ignored. For example, " hello \n" resolves to "hello", while "\n" trims
            // to nothing and becomes emptyResult.
            if (result && result->isFinal) {
                std::string text(platform::unicode::trimmingWhitespacesAndNewlines(result->formattedString));
                if (text.empty()) {
                    state->finish(std::make_exception_ptr(TranscriptionError::emptyResult()));
                } else {
                    state->finish(std::move(text));
                }
            } else if (error) {
                state->finish(error);
            }
        }));
    return transcript.get();
}

} // namespace velmora
