#pragma once

#include "Velmora/Transcription/LegacySpeechResultState.h"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora {

// One on-device recognition of one recorded file with the desktop's
// recognizer, with the custom vocabulary as word hints. It has no time limit
// of its own: the service runs it under its recognition deadline and stops it
// through the stop token.
class LegacySpeechRecognitionOperation {
public:
    using RecognizerFactory =
        std::function<std::unique_ptr<platform::speech::SpeechRecognizer>(const std::string& localeIdentifier)>;

    LegacySpeechRecognitionOperation(std::filesystem::path audioURL, std::string localeIdentifier,
                                     std::vector<std::string> vocabulary,
                                     RecognizerFactory makeRecognizer = &platform::speech::SpeechRecognizer::make);

    // Blocks until the final transcript (trimmed, never empty) or throws:
    // CancellationError when `stop` fires, TranscriptionError
    // (speechRecognitionPermissionDenied, onDeviceRecognitionUnavailable with
    // the identifier as given, unavailable, emptyResult) or the recognizer's
    // own error unchanged. Called once per object.
    std::string run(std::stop_token stop = {});

private:
    static void ensureAuthorization();

    std::filesystem::path audioURL_;
    std::string localeIdentifier_;
    std::vector<std::string> vocabulary_;
    RecognizerFactory makeRecognizer_;
    std::shared_ptr<LegacySpeechResultState> resultState_ = std::make_shared<LegacySpeechResultState>();
};

} // namespace velmora
