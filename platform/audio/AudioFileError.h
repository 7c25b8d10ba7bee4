#pragma once

#include <stdexcept>
#include <string>

namespace platform::audio {

// A failure to open, read or write an audio file, in the audio library's
// own words.
class AudioFileError : public std::runtime_error {
public:
    explicit AudioFileError(const std::string& description) : std::runtime_error(description) {}

    std::string localizedDescription() const { return what(); }
};

} // namespace platform::audio
