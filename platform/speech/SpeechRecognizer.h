#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::speech {

// A failure inside the recognizer: the audio could not be read or decoded.
class SpeechRecognitionError : public std::runtime_error {
public:
    explicit SpeechRecognitionError(const std::string& description) : std::runtime_error(description) {}

    std::string localizedDescription() const { return what(); }
};

enum class SpeechRecognizerAuthorizationStatus { notDetermined, denied, restricted, authorized };

// What to recognise: one audio file, with hints the recognizer may use.
struct SpeechURLRecognitionRequest {
    explicit SpeechURLRecognitionRequest(std::filesystem::path url) : url(std::move(url)) {}

    std::filesystem::path url;
    bool requiresOnDeviceRecognition = false;
    bool shouldReportPartialResults = true;
    // Words to favour. This recognizer cannot bias its vocabulary and keeps
    // them only so callers set them the same way on every platform.
    std::vector<std::string> contextualStrings;
    bool addsPunctuation = false;
};

struct SpeechRecognitionResult {
    bool isFinal = false;
    // The best transcript as the recognizer formats it, untrimmed.
    std::string formattedString;
};

// One running recognition; `cancel()` stops it, after which its handler is
// not called again.
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    virtual void cancel() = 0;
};

// The desktop's on-device recognizer of recorded files: PocketSphinx with
// its US English model. Recognition always stays on this machine.
class SpeechRecognizer {
public:
    // Called on a thread of the recognizer's own, possibly several times,
    // with a result or an error (or neither).
    using ResultHandler =
        std::function<void(const std::optional<SpeechRecognitionResult>& result, std::exception_ptr error)>;

    // No recognizer asks for a permission on this desktop.
    static SpeechRecognizerAuthorizationStatus authorizationStatus();
    static void requestAuthorization(const std::function<void(SpeechRecognizerAuthorizationStatus)>& handler);

    // A recognizer for the locale ("en-US", "en_US", "en"), or none when the
    // machine has no model for it.
    static std::unique_ptr<SpeechRecognizer> make(const std::string& localeIdentifier);
    // The folder of the US English model.
    static std::filesystem::path modelDirectory();

    // Cancels what it still recognises and waits for it to end.
    virtual ~SpeechRecognizer() = default;

    virtual bool supportsOnDeviceRecognition() const = 0;
    // Whether its model can be loaded right now.
    virtual bool isAvailable() const = 0;
    // Starts recognising the request's file on a thread of its own; the
    // final result (or the error) arrives through `handler`, never after
    // the recognizer is gone.
    virtual std::unique_ptr<SpeechRecognitionTask> recognitionTask(const SpeechURLRecognitionRequest& request,
                                                                   ResultHandler handler) = 0;
};

} // namespace platform::speech
