#pragma once

// What the sources of the application controller share, for those sources
// only.

#include "Velmora/App/AppModelError.h"
#include "Velmora/Domain/CancellationError.h"
#include "platform/foundation/PosixError.h"

#include <cerrno>

#include <exception>
#include <string>
#include <string_view>

namespace velmora::appmodel {

// Files of a session folder.
inline constexpr std::string_view rawTranscriptFileName = "transcript-raw.txt";
inline constexpr std::string_view finalTranscriptFileName = "transcript-final.txt";
inline constexpr std::string_view partialAudioFileName = "audio.partial.caf";
inline constexpr std::string_view finalAudioFileName = "audio.caf";

// The failure's message for the log.
inline std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "unknown error";
    }
}

// How a transcription ended, as the user is told: cancelled while the
// program quits, it was the quit (the user cancelled nothing).
inline std::exception_ptr transcriptionEnding(std::exception_ptr error, bool quitting) {
    if (!error || !quitting) return error;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return std::make_exception_ptr(AppModelError::quitDuringTranscription());
    } catch (...) {
        return error;
    }
}

// Whether a start failed because the history's drive has no room left or
// does not answer: a file written beside the history would meet the same.
inline bool meansNoRoomOrNoAnswer(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const AppModelError& controllerError) {
        return controllerError.kind() != AppModelError::Kind::quitDuringTranscription;
    } catch (const platform::foundation::PosixError& systemError) {
        return systemError.code() == ENOSPC || systemError.code() == EDQUOT;
    } catch (...) {
        return false;
    }
}

} // namespace velmora::appmodel
