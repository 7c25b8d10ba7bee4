#pragma once

#include "worker-protocol/Error.h"

namespace velmora {

// The controller's own reasons for ending a dictation: too little room is
// left for the audio of unfinished dictations to start another one; the
// program quit while the recording was being transcribed; the history did
// not make the new session's folder while the microphone's audio could wait
// for it.
class AppModelError : public Error {
public:
    enum class Kind { recoveryStorageFull, quitDuringTranscription, historyNotReady };

    static AppModelError recoveryStorageFull() { return AppModelError(Kind::recoveryStorageFull); }
    static AppModelError quitDuringTranscription() { return AppModelError(Kind::quitDuringTranscription); }
    static AppModelError historyNotReady() { return AppModelError(Kind::historyNotReady); }

    Kind kind() const { return kind_; }
    std::string_view typeName() const noexcept override { return "AppModelError"; }

private:
    explicit AppModelError(Kind kind);
    Kind kind_;
};

} // namespace velmora
