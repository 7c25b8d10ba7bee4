/*
 * Derives all that differs between the two families from one optional language: its presence picks
 * the names, the repository, the blank id and the file prefix. Every model file name is that
 * prefix plus a fixed ending, so both families share one naming scheme.
 */
#include "Korvane/Streaming/UnifiedModelFamily.h"

namespace korvane {

std::string_view UnifiedModelFamily::filePrefix() const {
    return language_ ? "nemotron_unified" : "parakeet_unified";
}

std::string UnifiedModelFamily::displayName() const {
    if (!language_) return "Parakeet Unified 0.6B";
    return "Nemotron Unified ASR 0.6B (" + std::string(rawValue(*language_)) + ")";
}

Repo UnifiedModelFamily::repo() const {
    return language_ ? Repo::nemotronUnified : Repo::parakeetUnified;
}

std::optional<std::int32_t> UnifiedModelFamily::promptId() const {
    // Must come before the dereference, which is undefined on an empty optional.
    if (!language_) return std::nullopt;
    return korvane::promptId(*language_);
}

std::int64_t UnifiedModelFamily::blankIdx() const {
    return language_ ? 4095 : 1024;
}

std::string UnifiedModelFamily::offlineEncoderFile(UnifiedEncoderPrecision precision) const {
    return std::string(filePrefix()) +
           (precision == UnifiedEncoderPrecision::int8 ? "_encoder_int8.mlmodelc" : "_encoder.mlmodelc");
}

// The precision ending follows the suffix: Parakeet with suffix "x" and int8 gives
// "parakeet_unified_encoder_streaming_x_int8.mlmodelc".
std::string UnifiedModelFamily::streamingEncoderFile(UnifiedEncoderPrecision precision,
                                                     std::string_view contextSuffix) const {
    return std::string(filePrefix()) + "_encoder_streaming_" + std::string(contextSuffix) +
           (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}

std::string UnifiedModelFamily::decoderFile() const {
    return std::string(filePrefix()) + "_decoder.mlmodelc";
}

std::string UnifiedModelFamily::jointDecisionFile() const {
    return std::string(filePrefix()) + "_joint_decision_single_step.mlmodelc";
}

} // namespace korvane
