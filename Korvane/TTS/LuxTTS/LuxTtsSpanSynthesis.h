#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/LuxTTS/LuxTtsSynthesisResult.h"
#include "Korvane/TTS/LuxTTS/LuxTtsTokenizer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace korvane {

// The LuxTTS manager's synthesis of a whole text: the prompt recording is
// read at 24 kHz; a text that fits one pass of the synthesizer is one span,
// a longer one a chain of balanced spans each conditioned on the audio of
// the span before; a span whose audio pauses where its text does not is
// drawn again with the next seeds, and the spans are joined at 48 kHz.
struct LuxTtsSpanSynthesis {
    LuxTtsSpanSynthesis() = delete;

    using TokenIds = std::vector<std::int64_t>;
    // One synthesizer pass: prompt token ids, text token ids, 24 kHz prompt,
    // speed and seed.
    using Pass = std::function<LuxTtsSynthesisResult(const TokenIds&, const TokenIds&, std::span<const float>, float,
                                                     std::uint64_t)>;
    // The store's token table, absent when it has none.
    using TokenTable = std::function<std::optional<LuxTtsTokenizer>()>;

    // Throws LuxTtsError.invalidPromptAudio for an unreadable prompt,
    // notInitialized without a token table, inputTooLong when the prompt is
    // too slow for spans, inferenceFailed when a continuation prompt cannot
    // be resampled, the pass's own errors, and CancellationError, checked
    // before every pass, once `stopToken` is triggered. Messages go to
    // `logger`.
    static LuxTtsSynthesisResult synthesize(const Pass& pass, const TokenTable& tokenTable, const AppLogger& logger,
                                            const TokenIds& tokenIds, const std::filesystem::path& promptAudio,
                                            const TokenIds& promptTokenIds, float speed, std::uint64_t seed,
                                            std::int64_t maxRedraws, const std::vector<double>& extraPausePositions,
                                            std::stop_token stopToken = {});
};

} // namespace korvane
