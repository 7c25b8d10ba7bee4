#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace velmora {

// The engine that produced a transcript. The session record stores the raw
// value as text; the display name appears in error texts and fallback
// reasons. The platform recognizer keeps its stored name "apple-speech";
// on this desktop it is the offline recognizer and is named so.
enum class TranscriptionEngine {
    parakeetV3,
    parakeetUltra,
    appleSpeech,
};

constexpr auto jsonNames(TranscriptionEngine) {
    using E = TranscriptionEngine;
    return std::array<std::pair<TranscriptionEngine, std::string_view>, 3>{{
        {E::parakeetV3, "parakeet-v3"},
        {E::parakeetUltra, "parakeet-ultra"},
        {E::appleSpeech, "apple-speech"},
    }};
}

std::string_view rawValue(TranscriptionEngine engine);
// Exact, case-sensitive match of a raw value.
std::optional<TranscriptionEngine> transcriptionEngineFromRawValue(std::string_view rawValue);
// "Parakeet v3", "Parakeet Ultra", "Offline-Spracherkennung".
std::string_view displayName(TranscriptionEngine engine);

} // namespace velmora
