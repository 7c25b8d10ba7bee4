/*
 * Converts a version to and from its text and lists its voices; parsing needs an exact match, so
 * "1.2" is found and "v1.2" is not.
 */
#include "Korvane/TTS/Quillet/QuilletVersion.h"

namespace korvane::QuilletVersions {

std::string_view rawValue(QuilletVersion version) {
    return version == QuilletVersion::v10 ? "1.0" : "1.2";
}

std::optional<QuilletVersion> fromRawValue(std::string_view text) {
    for (QuilletVersion version : allCases)
        if (rawValue(version) == text) return version;
    return std::nullopt;
}

const std::vector<QuilletVoice>& voices(QuilletVersion version) {
    // Built on the first call and kept, so callers may hold the returned reference.
    static const std::vector<QuilletVoice> first = {QuilletVoice::afHeart};
    static const std::vector<QuilletVoice> second = {QuilletVoice::afHeart, QuilletVoice::bfIsabella,
                                                     QuilletVoice::amPuck, QuilletVoice::bmFable};
    return version == QuilletVersion::v10 ? first : second;
}

} // namespace korvane::QuilletVersions
