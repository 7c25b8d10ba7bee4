/*
 * Maps a precision to its name and, together with a version, to one of four repositories; parsing
 * goes through `rawValue()`, so each name is spelled once.
 */
#include "Korvane/TTS/Quillet/QuilletVariant.h"

namespace korvane::QuilletVariants {

std::string_view rawValue(QuilletVariant variant) {
    return variant == QuilletVariant::int8 ? "int8" : "fp32";
}

std::optional<QuilletVariant> fromRawValue(std::string_view text) {
    for (QuilletVariant variant : allCases)
        if (rawValue(variant) == text) return variant;
    return std::nullopt;
}

Repo repo(QuilletVariant variant, QuilletVersion version) {
    const bool int8 = variant == QuilletVariant::int8;
    // Every version other than 1.0 gets the 1.2 repositories, so a new version needs its own
    // branch here.
    if (version == QuilletVersion::v10) return int8 ? Repo::quilletInt8 : Repo::quilletFp32;
    return int8 ? Repo::quilletV12Int8 : Repo::quilletV12Fp32;
}

Repo repo(QuilletVariant variant) {
    return repo(variant, QuilletVersion::v10);
}

std::string_view subdirectory(QuilletVariant variant) {
    return rawValue(variant);
}

} // namespace korvane::QuilletVariants
