#pragma once

#include "Velmora/Domain/TranscriptionEngine.h"
#include "Velmora/Domain/TranscriptionLanguageDecision.h"

#include <optional>
#include <string>

namespace velmora {

// What one transcription produced, whichever engine answered.
struct TranscriptionResult {
    std::string rawTranscript;
    TranscriptionEngine engine = TranscriptionEngine::parakeetV3;
    // Why the text comes from a fallback engine; absent when the first one
    // answered.
    std::optional<std::string> fallbackReason;
    std::optional<TranscriptionLanguageDecision> automaticLanguageDecision;

    bool operator==(const TranscriptionResult&) const = default;
};

} // namespace velmora
