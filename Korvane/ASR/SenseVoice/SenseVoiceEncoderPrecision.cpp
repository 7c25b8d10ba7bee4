/*
 * Translates an encoder precision to its text and bundle name, and the text back to a precision.
 */
#include "Korvane/ASR/SenseVoice/SenseVoiceEncoderPrecision.h"

#include "Korvane/ModelHub/ModelNames.h"

namespace korvane {

std::string_view rawValue(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
        return "int8";
    case SenseVoiceEncoderPrecision::fp32:
        return "fp32";
    // Leaves the switch for the final return, which also gives a value outside the enumerators a
    // defined result.
    case SenseVoiceEncoderPrecision::fp16:
        break;
    }
    return "fp16";
}

// The comparison is case-sensitive: "int8" is accepted, "INT8" gives nullopt.
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecision(std::string_view rawValue) {
    if (rawValue == "fp16") return SenseVoiceEncoderPrecision::fp16;
    if (rawValue == "int8") return SenseVoiceEncoderPrecision::int8;
    if (rawValue == "fp32") return SenseVoiceEncoderPrecision::fp32;
    return std::nullopt;
}

// The names carry no extension; SenseVoiceModels::requiredFiles appends ".mlmodelc" to them.
std::string_view encoderBundleName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
        return ModelNames::SenseVoice::encoderInt8;
    case SenseVoiceEncoderPrecision::fp32:
        return ModelNames::SenseVoice::encoderFp32;
    case SenseVoiceEncoderPrecision::fp16:
        break;
    }
    return ModelNames::SenseVoice::encoder;
}

} // namespace korvane
