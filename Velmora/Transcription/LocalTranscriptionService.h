#pragma once

#include "Velmora/Transcription/ExclusiveOperationGate.h"
#include "Velmora/Transcription/SpeechAnalyzerPlatform.h"
#include "Velmora/Transcription/TranscriptionServing.h"
#include "platform/dispatch/TaskThreads.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora {

// The platform speech engine: one recorded file in, its transcript out,
// with the desktop's on-device recognizer. Each recognition runs under a hard
// deadline that grows with the recording, and only one runs at a time: while
// an earlier one is running or still being stopped, a new call is refused at
// once with `previousOperationStillStopping`.
class LocalTranscriptionService final : public TranscriptionServing {
public:
    // One recognition of one file: blocks until the recognizer delivers the
    // trimmed, non-empty transcript or fails, and gives up when `stop` fires.
    using Recognition =
        std::function<std::string(const std::filesystem::path& audioURL, const std::string& localeIdentifier,
                                  const std::vector<std::string>& vocabulary, std::stop_token stop)>;

    // The desktop's on-device recognizer (PocketSphinx).
    LocalTranscriptionService();
    // Another recognizer in its place.
    explicit LocalTranscriptionService(Recognition recognition);
    // A speech analyzer in place of the file recognizer: the speech
    // transcriber where it serves the locale, else the dictation transcriber.
    explicit LocalTranscriptionService(std::shared_ptr<SpeechAnalyzerPlatform> analyzerPlatform);

    // Returns the transcript, trimmed and never empty, or throws: the audio
    // file's error before anything else is touched, TranscriptionError, the
    // recognizer's errors unchanged, or CancellationError when `stop` fires.
    std::string transcribe(const std::filesystem::path& audioURL, const std::string& localeIdentifier,
                           const std::vector<std::string>& vocabulary, std::stop_token stop = {}) override;

    // The recognition deadline of a recording in seconds: a quarter of its
    // duration plus one minute, kept within 90 s and one hour. A sample rate
    // below 1 counts as 1.
    static double timeoutInterval(double sampleRate, long long frames);
    // The same for a file; throws the audio file's error when it cannot be opened.
    static double timeoutInterval(const std::filesystem::path& audioURL);

    // Runs `operation` behind the gate and under the deadline; the gate is
    // freed only once the operation has really returned and
    // `onOperationFinished` has run, even when the caller left at the deadline.
    std::string withRecognitionDeadline(double seconds, std::function<void(std::stop_token)> onOperationFinished,
                                        std::function<std::string(std::stop_token)> operation,
                                        std::stop_token stop = {});

private:
    std::string transcribeWithModernSpeech(const std::filesystem::path& audioURL, const std::string& localeIdentifier,
                                           const std::vector<std::string>& vocabulary, double recognitionDeadline,
                                           std::stop_token stop);

    // Shared with the recognition's own thread, which frees it after the
    // caller may have left.
    std::shared_ptr<ExclusiveOperationGate> recognitionGate_ = std::make_shared<ExclusiveOperationGate>();
    Recognition recognition_;
    std::shared_ptr<SpeechAnalyzerPlatform> analyzerPlatform_;
    // The recognitions (and asset installations) a deadline left to end by
    // themselves; the service goes only once they have, before the rest.
    // That wait has no bound: a recognizer that ignores its cancellation
    // holds up whoever destroys the service until it returns.
    platform::dispatch::TaskThreads operations_;
};

} // namespace velmora
