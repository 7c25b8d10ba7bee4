#pragma once

#include "Korvane/Error.h"

namespace korvane {

// Why a live audio stream could not be set up. The cases carry no texts of
// their own; their descriptions are the generic ones every uncaptioned error
// of the package gets.
class AudioStreamError : public Error {
public:
    enum class Kind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };

    explicit AudioStreamError(Kind kind);

    static AudioStreamError bufferTooSmall() { return AudioStreamError(Kind::bufferTooSmall); }
    static AudioStreamError invalidChunkSkip() { return AudioStreamError(Kind::invalidChunkSkip); }
    static AudioStreamError invalidChunkDuration() { return AudioStreamError(Kind::invalidChunkDuration); }

    Kind kind() const { return kind_; }

    std::string_view typeName() const noexcept override { return "AudioStreamError"; }

private:
    Kind kind_;
};

} // namespace korvane
