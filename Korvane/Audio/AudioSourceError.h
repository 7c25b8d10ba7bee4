#pragma once

#include "Korvane/Error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// Why a sample source could not be made from an audio file.
class AudioSourceError : public Error {
public:
    enum class Kind { processingFailed };

    static AudioSourceError processingFailed(std::string message);
    // processingFailed with "Failed to allocate <kind> buffer (<frames> frames)",
    // the kind in lower case.
    static AudioSourceError failedToAllocateBuffer(std::string_view kind, int64_t requestedFrames);

    Kind kind() const { return Kind::processingFailed; }
    const std::string& message() const { return message_; }

    std::string_view typeName() const noexcept override { return "AudioSourceError"; }

private:
    explicit AudioSourceError(std::string message);

    std::string message_;
};

} // namespace korvane
