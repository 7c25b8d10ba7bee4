/*
 * Treats a voice's enum value as the index into one table of names, from which parsing and the
 * accent test also work, so the table must stay in the enum's declaration order.
 */
#include "Korvane/TTS/Quillet/QuilletVoice.h"

namespace korvane::QuilletVoices {

std::string_view rawValue(QuilletVoice voice) {
    static constexpr std::array<std::string_view, 4> names = {"af_heart", "bf_isabella", "am_puck", "bm_fable"};
    return names[static_cast<std::size_t>(voice)];
}

std::optional<QuilletVoice> fromRawValue(std::string_view text) {
    for (QuilletVoice voice : allCases)
        if (rawValue(voice) == text) return voice;
    return std::nullopt;
}

std::int32_t ordinal(QuilletVoice voice) {
    return static_cast<std::int32_t>(voice);
}

bool isBritish(QuilletVoice voice) {
    return rawValue(voice).starts_with('b');
}

} // namespace korvane::QuilletVoices
