/*
 * Chooses a recognition path and runs it behind the gate and under a deadline derived from the
 * recording's length. transcribe computes the deadline first, then takes the analyzer path if a
 * platform was given, else the plain recognition function. The plain path goes through
 * withRecognitionDeadline directly, and the analyzer path receives it as a callable.
 */
#include "Velmora/Transcription/LocalTranscriptionService.h"

#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Transcription/HardDeadlineRace.h"
#include "Velmora/Transcription/LegacySpeechRecognitionOperation.h"
#include "Velmora/Transcription/SpeechAnalyzerRecognition.h"
#include "platform/audio/AudioFileReader.h"

#include <algorithm>

namespace velmora {

// This desktop has one recognizer of recorded files, so every recognition
// takes the operation built on it.
LocalTranscriptionService::LocalTranscriptionService()
    : LocalTranscriptionService([](const std::filesystem::path& audioURL, const std::string& localeIdentifier,
                                   const std::vector<std::string>& vocabulary, std::stop_token stop) {
          // A new operation for each call, because its result state can be completed only once.
          return LegacySpeechRecognitionOperation(audioURL, localeIdentifier, vocabulary).run(stop);
      }) {}

LocalTranscriptionService::LocalTranscriptionService(Recognition recognition) : recognition_(std::move(recognition)) {}

LocalTranscriptionService::LocalTranscriptionService(std::shared_ptr<SpeechAnalyzerPlatform> analyzerPlatform)
    : analyzerPlatform_(std::move(analyzerPlatform)) {}

// At 16000 Hz, 9600000 frames last 600 s and give 600 * 0.25 + 60 = 210 s. A 30 s recording gives
// 67.5 s and is raised to 90 s; the one-hour cap is reached at 14160 s of audio.
double LocalTranscriptionService::timeoutInterval(double sampleRate, long long frames) {
    const double duration = static_cast<double>(frames) / std::max(sampleRate, 1.0);
    return std::clamp(duration * 0.25 + 60.0, 90.0, 3600.0);
}

double LocalTranscriptionService::timeoutInterval(const std::filesystem::path& audioURL) {
    platform::audio::AudioFileReader file(audioURL);
    return timeoutInterval(file.processingFormat().sampleRate, file.length());
}

std::string LocalTranscriptionService::withRecognitionDeadline(double seconds,
                                                               std::function<void(std::stop_token)> onOperationFinished,
                                                               std::function<std::string(std::stop_token)> operation,
                                                               std::stop_token stop) {
    // Taken on the caller's thread before any work starts, so a refused call leaves no job behind.
    const auto token = recognitionGate_->acquire();
    if (!token) throw TranscriptionError::previousOperationStillStopping();
    // The finishing step runs on the operation's thread before the race is resolved. A caller that
    // receives the operation's own outcome therefore finds the gate free again, whereas one that
    // left at the deadline or by cancellation may still be refused for a while.
    return withHardDeadline(
        operations_, seconds, TranscriptionError::timedOut(), {},
        [gate = recognitionGate_, token = *token,
         onOperationFinished = std::move(onOperationFinished)](std::stop_token operationStop) {
            if (onOperationFinished) onOperationFinished(operationStop);
            gate->release(token);
        },
        std::move(operation), stop);
}

std::string LocalTranscriptionService::transcribe(const std::filesystem::path& audioURL,
                                                  const std::string& localeIdentifier,
                                                  const std::vector<std::string>& vocabulary, std::stop_token stop) {
    const double deadline = timeoutInterval(audioURL);
    if (analyzerPlatform_) return transcribeWithModernSpeech(audioURL, localeIdentifier, vocabulary, deadline, stop);
    return withRecognitionDeadline(
        deadline, {},
        [recognition = recognition_, audioURL, localeIdentifier, vocabulary](std::stop_token operationStop) {
            return recognition(audioURL, localeIdentifier, vocabulary, operationStop);
        },
        stop);
}

std::string LocalTranscriptionService::transcribeWithModernSpeech(const std::filesystem::path& audioURL,
                                                                  const std::string& localeIdentifier,
                                                                  const std::vector<std::string>& vocabulary,
                                                                  double recognitionDeadline, std::stop_token stop) {
    // The callable binds the caller's stop token, so whatever the recognition runs through it
    // takes this service's gate and ends on the caller's cancellation.
    SpeechAnalyzerRecognition recognition(
        analyzerPlatform_, operations_, [this, stop](double seconds, auto onFinished, auto operation) {
            return withRecognitionDeadline(seconds, std::move(onFinished), std::move(operation), stop);
        });
    if (analyzerPlatform_->speechTranscriberIsAvailable()) {
        if (auto locale = analyzerPlatform_->supportedLocale(SpeechTranscriberKind::speech, localeIdentifier)) {
            try {
                return recognition.runSpeechTranscriber(audioURL, *locale, vocabulary, recognitionDeadline);
            } catch (const TranscriptionError& error) {
                // Unsupported speech assets: the dictation transcriber may still serve.
                if (error.errorCase() != TranscriptionError::Case::unavailable) throw;
            }
        }
    }
    // Reached when the speech transcriber is not available, does not support the locale, or failed
    // as unavailable. This attempt is given the full deadline again, not what the first one left:
    // with 210 s, both are passed 210 s.
    const auto locale = analyzerPlatform_->supportedLocale(SpeechTranscriberKind::dictation, localeIdentifier);
    if (!locale) throw TranscriptionError::unsupportedLocale(localeIdentifier);
    return recognition.runDictationTranscriber(audioURL, *locale, vocabulary, recognitionDeadline);
}

} // namespace velmora
