#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// Where one dictation stands. `delivered`, `recoverable` and `cancelled`
// end a dictation; `idle` is the resting state before the first one and
// after a reset. The raw value is the case name.
enum class DictationPhase {
    idle,
    arming,
    recording,
    captured,
    transcribing,
    transcribed,
    inserting,
    delivered,
    recoverable,
    cancelled,
};

constexpr auto jsonNames(DictationPhase) {
    using P = DictationPhase;
    return std::array<std::pair<DictationPhase, std::string_view>, 10>{{
        {P::idle, "idle"},
        {P::arming, "arming"},
        {P::recording, "recording"},
        {P::captured, "captured"},
        {P::transcribing, "transcribing"},
        {P::transcribed, "transcribed"},
        {P::inserting, "inserting"},
        {P::delivered, "delivered"},
        {P::recoverable, "recoverable"},
        {P::cancelled, "cancelled"},
    }};
}

inline constexpr auto allDictationPhases = [] {
    std::array<DictationPhase, jsonNames(DictationPhase{}).size()> cases{};
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = jsonNames(DictationPhase{})[i].first;
    return cases;
}();

std::string_view rawValue(DictationPhase phase);
// Exact, case-sensitive match of a raw value.
std::optional<DictationPhase> dictationPhaseFromRawValue(std::string_view rawValue);

// The text of "phase.<raw value>" in `language`.
std::string title(DictationPhase phase, InterfaceLanguage language);

} // namespace velmora
