#pragma once

#include "worker-protocol/Error.h"

namespace velmora {

// The controller's own reasons for ending a dictation: too little room is
// left for the audio of unfinished dictations to start another one, or the
// program quit while the recording was being transcribed.
class AppModelError : public Error {
public:
    enum class Kind { recoveryStorageFull, quitDuringTranscription };

    static AppModelError recoveryStorageFull() { return AppModelError(Kind::recoveryStorageFull); }
    static AppModelError quitDuringTranscription() { return AppModelError(Kind::quitDuringTranscription); }

    Kind kind() const { return kind_; }
    std::string_view typeName() const noexcept override { return "AppModelError"; }

private:
    explicit AppModelError(Kind kind);
    Kind kind_;
};

} // namespace velmora
