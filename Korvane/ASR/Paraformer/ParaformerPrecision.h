#pragma once

#include <optional>
#include <string_view>

namespace korvane {

// The weight precision of the Paraformer encoder and decoder bundles.
enum class ParaformerPrecision { fp16, int8 };

// "fp16" or "int8".
std::string_view rawValue(ParaformerPrecision precision);
// Exactly the raw values.
std::optional<ParaformerPrecision> paraformerPrecision(std::string_view rawValue);
// "ParaformerEncoder" or "ParaformerEncoder_int8".
std::string_view encoderBundleName(ParaformerPrecision precision);
// "ParaformerDecoder" or "ParaformerDecoder_int8".
std::string_view decoderBundleName(ParaformerPrecision precision);

} // namespace korvane
