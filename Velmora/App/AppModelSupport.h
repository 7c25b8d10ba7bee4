#pragma once

// What the sources of the application controller share, for those sources
// only.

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

} // namespace velmora::appmodel
