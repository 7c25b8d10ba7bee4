#pragma once

#include "platform/speech/SpeechRecognizer.h"

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace velmora {

// Shared by a recognition's waiting caller, the recognizer's result handler
// and the caller's cancellation: whichever of result, error and cancellation
// comes first decides, the caller is woken exactly once, and a recognition
// task handed over after the end is cancelled at once. The caller is woken
// and tasks are cancelled only outside the lock.
class LegacySpeechResultState {
public:
    using Continuation = std::shared_ptr<std::promise<std::string>>;
    using Outcome = std::variant<std::string, std::exception_ptr>;

    void install(Continuation continuation);
    void install(std::unique_ptr<platform::speech::SpeechRecognitionTask> task);
    void finish(Outcome outcome);
    void cancel();

private:
    std::mutex lock_;
    Continuation continuation_;
    std::unique_ptr<platform::speech::SpeechRecognitionTask> recognitionTask_;
    bool completed_ = false;
};

} // namespace velmora
