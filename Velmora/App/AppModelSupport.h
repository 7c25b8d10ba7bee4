#pragma once

// What the sources of the application controller share, for those sources
// only.

#include "Velmora/App/AppModelError.h"
#include "Velmora/Domain/CancellationError.h"

#include <exception>
#include <string>
#include <string_view>

namespace velmora::appmodel {

// Files of a session folder.
inline constexpr std::string_view rawTranscriptFileName = "transcript-raw.txt";
inline constexpr std::string_view finalTranscriptFileName = "transcript-final.txt";
inline constexpr std::string_view partialAudioFileName = "audio.partial.caf";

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

} // namespace velmora::appmodel
