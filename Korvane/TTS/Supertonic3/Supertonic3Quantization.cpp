/*
 * Maps each quantisation to its text and back; the parser compares against the writer's own
 * output, so the two directions can't drift apart.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3Quantization.h"

namespace korvane::Supertonic3Quantizations {

std::string_view rawValue(Supertonic3Quantization quantization) {
    switch (quantization) {
    case Supertonic3Quantization::int8:
        return "int8";
    case Supertonic3Quantization::int6:
        return "int6";
    case Supertonic3Quantization::int4:
        return "int4";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "int4";
}

std::optional<Supertonic3Quantization> fromRawValue(std::string_view text) {
    for (auto quantization : allCases)
        if (rawValue(quantization) == text) return quantization;
    return std::nullopt;
}

} // namespace korvane::Supertonic3Quantizations
