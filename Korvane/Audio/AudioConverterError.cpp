/*
 * Builds the converter's exceptions, settling the message text while each error is constructed.
 * Kinds without a payload take a fixed sentence from a lookup, while the two that carry one
 * compose their text in a factory and then store the payload on the finished object.
 */
#include "Korvane/Audio/AudioConverterError.h"

namespace korvane {
namespace {

std::string describe(AudioConverterError::Kind kind) {
    using Kind = AudioConverterError::Kind;
    // The switch has no default, so a compiler can warn when a new kind is left out.
    switch (kind) {
    case Kind::failedToCreateConverter:
        return "Failed to create audio converter";
    case Kind::failedToCreateBuffer:
        return "Failed to create conversion buffer";
    case Kind::sampleBufferFormatMissing:
        return "Sample buffer is missing a valid audio format description.";
    case Kind::failedToCreateSourceFormat:
        return "Failed to create a source audio format description for CMSampleBuffer.";
    case Kind::conversionFailed:
    case Kind::sampleBufferCopyFailed:
        break;
    }
    return "";
}

} // namespace

AudioConverterError::AudioConverterError(Kind kind) : Error(describe(kind)), kind_(kind) {}

AudioConverterError AudioConverterError::conversionFailed(std::optional<std::string> underlying) {
    // The text is built from `underlying` before it is moved into the error below; the reverse
    // order would read a moved-from string.
    AudioConverterError error(Kind::conversionFailed,
                              "Audio conversion failed: " + (underlying ? *underlying : std::string("Unknown error")));
    error.underlying_ = std::move(underlying);
    return error;
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(int32_t status) {
    AudioConverterError error(Kind::sampleBufferCopyFailed,
                              "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")");
    error.status_ = status;
    return error;
}

} // namespace korvane
