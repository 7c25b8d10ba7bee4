/*
 * Translates each encoder precision into its text form and its bundle's file name, and finds a
 * precision again by comparing the given text with every text form.
 */
#include "Korvane/ModelHub/ParakeetEncoderPrecision.h"

namespace korvane {

std::string_view rawValue(ParakeetEncoderPrecision precision) {
    switch (precision) {
    case ParakeetEncoderPrecision::int8:
        return "int8";
    case ParakeetEncoderPrecision::int8V2:
        return "int8-v2";
    case ParakeetEncoderPrecision::int4:
        return "int4";
    }
    // Reached only by a value that is no enumerator, for example one cast from an integer; it is
    // handled as int8.
    return "int8";
}

std::string_view encoderFileName(ParakeetEncoderPrecision precision) {
    switch (precision) {
    case ParakeetEncoderPrecision::int8:
        return "Encoder.mlmodelc";
    case ParakeetEncoderPrecision::int8V2:
        return "Encoder_v2.mlmodelc";
    case ParakeetEncoderPrecision::int4:
        return "EncoderInt4.mlmodelc";
    }
    return "Encoder.mlmodelc";
}

std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view text) {
    for (ParakeetEncoderPrecision precision : allParakeetEncoderPrecisions)
        if (rawValue(precision) == text) return precision;
    return std::nullopt;
}

} // namespace korvane
