#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

// The four Quillet speakers. A voice's ordinal is the speaker index that
// version 1.2 models receive; voices whose raw value begins with "b" speak
// British English.
enum class QuilletVoice { afHeart, bfIsabella, amPuck, bmFable };

namespace QuilletVoices {

inline constexpr std::array<QuilletVoice, 4> allCases = {QuilletVoice::afHeart, QuilletVoice::bfIsabella,
                                                         QuilletVoice::amPuck, QuilletVoice::bmFable};

// "af_heart", "bf_isabella", "am_puck", "bm_fable".
std::string_view rawValue(QuilletVoice voice);
// Exact and case-sensitive.
std::optional<QuilletVoice> fromRawValue(std::string_view text);
// 0 ... 3 in declaration order.
std::int32_t ordinal(QuilletVoice voice);
bool isBritish(QuilletVoice voice);

} // namespace QuilletVoices

} // namespace korvane
