#pragma once

#include "worker-protocol/Error.h"

#include <cstdint>

namespace velmora {

// The controller's own reasons for ending a dictation: too little room is
// left for the audio of unfinished dictations to start another one; the
// program quit while the recording was being transcribed; the history did
// not make the new session's folder while the microphone's audio could wait
// for it; the history's drive has too little free space for the budget of
// a new recording, with what it has and what a recording needs.
class AppModelError : public Error {
public:
    enum class Kind { recoveryStorageFull, quitDuringTranscription, historyNotReady, driveShortForRecording };

    static AppModelError recoveryStorageFull() { return AppModelError(Kind::recoveryStorageFull); }
    static AppModelError quitDuringTranscription() { return AppModelError(Kind::quitDuringTranscription); }
    static AppModelError historyNotReady() { return AppModelError(Kind::historyNotReady); }
    static AppModelError driveShortForRecording(std::int64_t freeBytes, std::int64_t neededBytes) {
        return AppModelError(Kind::driveShortForRecording, freeBytes, neededBytes);
    }

    Kind kind() const { return kind_; }
    // For driveShortForRecording: the drive's free bytes and the free bytes
    // a recording needs; 0 otherwise.
    std::int64_t freeBytes() const { return freeBytes_; }
    std::int64_t neededBytes() const { return neededBytes_; }
    std::string_view typeName() const noexcept override { return "AppModelError"; }

private:
    explicit AppModelError(Kind kind, std::int64_t freeBytes = 0, std::int64_t neededBytes = 0);
    Kind kind_;
    std::int64_t freeBytes_;
    std::int64_t neededBytes_;
};

} // namespace velmora
