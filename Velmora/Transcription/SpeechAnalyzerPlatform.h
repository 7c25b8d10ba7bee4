#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora {

// What a streaming speech analyzer with installable on-device models offers
// the local transcription service. This desktop has no such analyzer, so the
// service takes its file recognizer instead; the analyzer path is kept
// complete against this interface.

enum class SpeechTranscriberKind {
    speech,    // preset "transcription"; only final results count
    dictation, // preset "longDictation"; every result counts
};

enum class SpeechAssetStatus { unsupported, supported, downloading, installed };

struct SpeechTranscriberResult {
    std::string text;
    bool isFinal = false;
};

// One transcriber module for one locale. Its results arrive in order until
// the analyzer finishes.
class SpeechTranscriberModule {
public:
    virtual ~SpeechTranscriberModule() = default;
    // The next result, or none once the sequence has ended. Throws
    // CancellationError when `stop` fires while waiting.
    virtual std::optional<SpeechTranscriberResult> nextResult(std::stop_token stop) = 0;
};

// Downloads and installs a module's assets.
class SpeechAssetInstallationRequest {
public:
    virtual ~SpeechAssetInstallationRequest() = default;
    virtual void downloadAndInstall(std::stop_token stop) = 0;
    // Aborts a running installation through its progress.
    virtual void cancelProgress() = 0;
};

// An opened recording, ready to be read by the analyzer.
class SpeechAnalyzerAudioFile {
public:
    virtual ~SpeechAnalyzerAudioFile() = default;
};

class SpeechAnalyzer {
public:
    virtual ~SpeechAnalyzer() = default;
    virtual void setContext(const std::vector<std::string>& generalContextualStrings) = 0;
    // Reads the whole file; the time of the last sample taken, or none.
    virtual std::optional<double> analyzeSequence(SpeechAnalyzerAudioFile& file) = 0;
    virtual void finalizeAndFinish(double lastSampleTime) = 0;
    virtual void cancelAndFinishNow() = 0;
};

class SpeechAnalyzerPlatform {
public:
    virtual ~SpeechAnalyzerPlatform() = default;

    virtual bool speechTranscriberIsAvailable() = 0;
    virtual std::optional<std::string> supportedLocale(SpeechTranscriberKind kind,
                                                       const std::string& localeIdentifier) = 0;
    virtual std::shared_ptr<SpeechTranscriberModule> makeTranscriber(SpeechTranscriberKind kind,
                                                                     const std::string& locale) = 0;
    virtual SpeechAssetStatus assetStatus(const SpeechTranscriberModule& module) = 0;
    // None when there is nothing to install.
    virtual std::shared_ptr<SpeechAssetInstallationRequest>
    assetInstallationRequest(const SpeechTranscriberModule& module) = 0;
    // With user-initiated priority; the model lingers after use.
    virtual std::shared_ptr<SpeechAnalyzer> makeAnalyzer(std::shared_ptr<SpeechTranscriberModule> module) = 0;
    // Throws the file error when the recording cannot be opened.
    virtual std::unique_ptr<SpeechAnalyzerAudioFile> openAudioFile(const std::filesystem::path& audioURL) = 0;
};

} // namespace velmora
