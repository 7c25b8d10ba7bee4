#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace korvane {

// The planning behind long LuxTTS texts, which the fixed model shapes force
// into a chain of spans: how many tokens a span may take, where to cut the
// token sequence, how many pauses a span's punctuation allows, where the
// pauses of generated audio are, and how span audio is fitted and joined.
// Pure functions; none throws.
struct LuxTtsContinuation {
    LuxTtsContinuation() = delete;

    using TokenSet = std::unordered_set<std::int64_t>;

    // Stretches of speech in 10 ms windows: half-open window ranges,
    // ascending and apart.
    struct SpeechRuns {
        std::vector<std::pair<std::int64_t, std::int64_t>> runs;
        std::int64_t windowSize = 1;
        bool operator==(const SpeechRuns&) const = default;
    };

    // The token slots left beside the prompt and the pad slot, at most 102,
    // and at most the tokens whose expected frames fit one span's frame
    // budget at the prompt's pace; at least 1.
    static std::int64_t maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed);

    // Balanced spans of at most `maxTokens` that concatenate to the input,
    // each ending after a boundary token where one lies within a quarter of
    // the limit of the balanced cut.
    static std::vector<std::vector<std::int64_t>> chunks(std::span<const std::int64_t> tokenIds,
                                                         std::int64_t maxTokens, const TokenSet& boundaryTokenIds);

    // The pause tokens of a span, its final run of boundary tokens left out.
    static std::int64_t expectedPauseCount(std::span<const std::int64_t> span, const TokenSet& pauseTokenIds,
                                           const TokenSet& boundaryTokenIds);

    // Relative places (0 ≤ p < 1) of the marks that call for a pause but leave
    // no token: "...", "…", quotes and brackets.
    static std::vector<double> textPausePositions(std::string_view text);

    // One extra pause per position, given to the span that holds the
    // position's token.
    static std::vector<std::int64_t> spanPauseAllowances(std::span<const std::int64_t> spanLengths,
                                                         std::span<const double> positions);

    // Pads with zeros or cuts to `frames` × 256 samples.
    static void fitPromptLength(std::vector<float>& samples, std::int64_t frames);

    // Whether the span's last token, trailing spaces aside, is a pause token.
    static bool endsWithPausePunctuation(std::span<const std::int64_t> span, const TokenSet& pauseTokenIds,
                                         const TokenSet& boundaryTokenIds);

    // Runs of 10 ms windows louder than 45 dB below the peak, at least 50 ms
    // long.
    static SpeechRuns speechRuns(std::span<const float> samples, std::int64_t sampleRate);

    // Gaps of at least 80 ms between neighbouring runs.
    static std::int64_t innerPauseCount(const SpeechRuns& speech, std::int64_t sampleRate);

    // Appends `slice`, its first samples blended linearly into the last
    // samples of `output` over at most `crossfadeSamples`.
    static void appendWithCrossfade(std::span<const float> slice, std::vector<float>& output,
                                    std::int64_t crossfadeSamples);
};

} // namespace korvane
