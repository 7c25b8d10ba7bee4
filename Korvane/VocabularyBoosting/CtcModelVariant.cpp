/*
 * Maps each CTC variant to its raw string, display name and hub repository, and finds a variant
 * from a string by comparing it with what rawValue returns, so both directions share one spelling.
 */
#include "Korvane/VocabularyBoosting/CtcModelVariant.h"

namespace korvane {

std::string_view rawValue(CtcModelVariant variant) {
    switch (variant) {
    case CtcModelVariant::ctc110m:
        return "ctc110m";
    case CtcModelVariant::ctc06b:
        return "ctc06b";
    }
    // Reached only by a value outside the enumerators; repo falls back to the 110m set too.
    return "ctc110m";
}

std::optional<CtcModelVariant> ctcModelVariant(std::string_view value) {
    for (CtcModelVariant variant : allCtcModelVariants) {
        if (rawValue(variant) == value) return variant;
    }
    return std::nullopt;
}

std::string_view displayName(CtcModelVariant variant) {
    switch (variant) {
    case CtcModelVariant::ctc110m:
        return "Parakeet CTC 110M (hybrid)";
    case CtcModelVariant::ctc06b:
        return "Parakeet CTC 0.6B (pure)";
    }
    return "";
}

Repo repo(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc06b ? Repo::parakeetCtc06b : Repo::parakeetCtc110m;
}

} // namespace korvane
