#pragma once

#include <stdexcept>
#include <string>

namespace platform::audio {

// A failure to open, read or write an audio file, in the audio library's
// own words.
class AudioFileError : public std::runtime_error {
public:
    enum class Kind {
        // The file cannot be opened, decoded or read.
        unreadable,
        // Its audio lasts longer than the reader was allowed to decode.
        longerThanAllowed,
    };

    explicit AudioFileError(const std::string& description, Kind kind = Kind::unreadable)
        : std::runtime_error(description), kind_(kind) {}

    Kind kind() const { return kind_; }
    std::string localizedDescription() const { return what(); }

private:
    Kind kind_;
};

} // namespace platform::audio
