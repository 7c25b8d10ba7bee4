#pragma once

#include "Velmora/Transcription/SpeechAnalyzerPlatform.h"
#include "platform/dispatch/TaskThreads.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Recognition of one recording with a speech analyzer fed by one transcriber
// module: the module's on-device assets are installed first (under a deadline
// of their own), the vocabulary becomes the analyzer's word hints, and the
// analysis runs under the service's recognition deadline and gate. When the
// recognition is cancelled or fails, the analyzer is stopped exactly once and
// the gate is freed only after that.
class SpeechAnalyzerRecognition {
public:
    // The service's gate and deadline around one recognition.
    using RecognitionDeadline =
        std::function<std::string(double seconds, std::function<void(std::stop_token)> onOperationFinished,
                                  std::function<std::string(std::stop_token)> operation)>;

    static constexpr double assetInstallationDeadline = 600;

    // An asset installation that runs past its deadline ends on one of
    // `threads`, which its owner waits for.
    SpeechAnalyzerRecognition(std::shared_ptr<SpeechAnalyzerPlatform> platform,
                              platform::dispatch::TaskThreads& threads, RecognitionDeadline withRecognitionDeadline,
                              double assetInstallationSeconds = assetInstallationDeadline);

    // Only final results count. Throws TranscriptionError::unavailable when
    // the module's assets are unsupported.
    std::string runSpeechTranscriber(const std::filesystem::path& audioURL, const std::string& locale,
                                     const std::vector<std::string>& vocabulary, double recognitionDeadline);
    // Every result counts.
    std::string runDictationTranscriber(const std::filesystem::path& audioURL, const std::string& locale,
                                        const std::vector<std::string>& vocabulary, double recognitionDeadline);

    std::shared_ptr<SpeechAnalyzer> makeAnalyzer(std::shared_ptr<SpeechTranscriberModule> module,
                                                 const std::vector<std::string>& vocabulary);
    // Throws TranscriptionError::assetInstallationTimedOut past the
    // installation deadline, after cancelling the installation's progress.
    void installAsset(const std::shared_ptr<SpeechAssetInstallationRequest>& request);
    // Trimmed of white space and line breaks; TranscriptionError::emptyResult
    // when nothing is left.
    static std::string validated(std::string_view transcript);

private:
    std::string run(SpeechTranscriberKind kind, const std::filesystem::path& audioURL, const std::string& locale,
                    const std::vector<std::string>& vocabulary, double recognitionDeadline);

    std::shared_ptr<SpeechAnalyzerPlatform> platform_;
    platform::dispatch::TaskThreads& threads_;
    RecognitionDeadline withRecognitionDeadline_;
    double assetInstallationSeconds_;
};

} // namespace velmora
