/*
 * Converts the precision to and from text and picks the matching bundle names; the conversions
 * from the enum test for int8 and treat any other value as fp16, so a new enumerator needs its own
 * branch in each of them.
 */
#include "Korvane/ASR/Paraformer/ParaformerPrecision.h"

#include "Korvane/ModelHub/ModelNames.h"

namespace korvane {

std::string_view rawValue(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

std::optional<ParaformerPrecision> paraformerPrecision(std::string_view rawValue) {
    // The comparison is exact and case-sensitive: "FP16" gives nullopt.
    if (rawValue == "fp16") return ParaformerPrecision::fp16;
    if (rawValue == "int8") return ParaformerPrecision::int8;
    return std::nullopt;
}

std::string_view encoderBundleName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? ModelNames::ParaformerZh::encoderInt8
                                                  : ModelNames::ParaformerZh::encoder;
}

std::string_view decoderBundleName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? ModelNames::ParaformerZh::decoderInt8
                                                  : ModelNames::ParaformerZh::decoder;
}

} // namespace korvane
