#pragma once

#include "Korvane/Error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

// Why audio could not be turned into the converter's target format.
class AudioConverterError : public Error {
public:
    enum class Kind {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    // `underlying` is the description of the error the platform converter
    // gave, when it gave one.
    static AudioConverterError conversionFailed(std::optional<std::string> underlying);
    static AudioConverterError sampleBufferCopyFailed(int32_t status);
    static AudioConverterError failedToCreateConverter() { return AudioConverterError(Kind::failedToCreateConverter); }
    static AudioConverterError failedToCreateBuffer() { return AudioConverterError(Kind::failedToCreateBuffer); }
    static AudioConverterError sampleBufferFormatMissing() {
        return AudioConverterError(Kind::sampleBufferFormatMissing);
    }
    static AudioConverterError failedToCreateSourceFormat() {
        return AudioConverterError(Kind::failedToCreateSourceFormat);
    }

    Kind kind() const { return kind_; }
    // Payload of conversionFailed.
    const std::optional<std::string>& underlyingDescription() const { return underlying_; }
    // Payload of sampleBufferCopyFailed.
    int32_t status() const { return status_; }

    std::string_view typeName() const noexcept override { return "AudioConverterError"; }

private:
    explicit AudioConverterError(Kind kind);
    AudioConverterError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

    Kind kind_;
    std::optional<std::string> underlying_;
    int32_t status_ = 0;
};

} // namespace korvane
