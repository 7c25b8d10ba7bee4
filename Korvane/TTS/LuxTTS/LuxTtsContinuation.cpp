/*
 * Plans how a long token sequence is cut into spans and how the audio of those spans is checked
 * for pauses and joined. The limit from maxSpanTokens suits chunks, and the lengths of the
 * resulting spans let spanPauseAllowances place the marks that textPausePositions finds in the
 * text. On the audio side, speechRuns finds the loud stretches and innerPauseCount counts the gaps
 * between them. The functions keep no state; fitPromptLength and appendWithCrossfade change the
 * vector they are given.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsContinuation.h"

#include "Korvane/TTS/LuxTTS/LuxTtsConstants.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cmath>

namespace korvane {

std::int64_t LuxTtsContinuation::maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount,
                                               double speed) {
    std::int64_t limit = std::min(LuxTtsConstants::maxTokens - 1 - promptTokenCount,
                                  LuxTtsConstants::continuationSpanTokens);
    // Without a usable pace only the slot limit counts. With 400 frames for 50 prompt tokens the
    // pace is 8 frames per token, so at speed 1 the budget is floor(468 / 8) = 58, below the 102.
    if (promptFrames > 0 && promptTokenCount > 0 && speed > 0) {
        const double framesPerToken = static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount);
        const double budget =
            std::floor(speed * static_cast<double>(LuxTtsConstants::continuationSpanFrameBudget) / framesPerToken);
        // Compared before the conversion: a fast speed may give a budget no
        // integer holds.
        if (budget < static_cast<double>(limit)) limit = static_cast<std::int64_t>(budget);
    }
    // A prompt of 255 or more tokens, or a budget under one token, brings the limit to 0 or less;
    // chunks divides by its limit, so the result is held at 1.
    return std::max<std::int64_t>(limit, 1);
}

std::vector<std::vector<std::int64_t>> LuxTtsContinuation::chunks(std::span<const std::int64_t> tokenIds,
                                                                  std::int64_t maxTokens,
                                                                  const TokenSet& boundaryTokenIds) {
    const auto n = static_cast<std::int64_t>(tokenIds.size());
    if (maxTokens >= n) {
        if (n == 0) return {};
        return {std::vector<std::int64_t>(tokenIds.begin(), tokenIds.end())};
    }
    // Rounded up: 250 tokens at a limit of 102 give 3 spans. maxTokens must be at least 1 here.
    const std::int64_t spans = (n + maxTokens - 1) / maxTokens;
    const std::int64_t radius = std::max<std::int64_t>(maxTokens, 4) / 4;
    std::vector<std::vector<std::int64_t>> result;
    std::int64_t start = 0;
    for (std::int64_t i = 0; i + 1 < spans; ++i) {
        const std::int64_t remaining = spans - i;
        const std::int64_t later = remaining - 1;
        // Recomputed from the tokens still left, so that a cut moved to a boundary is evened out
        // over the later spans. The first target for 250 tokens in 3 spans is 83.
        const std::int64_t target =
            start + static_cast<std::int64_t>(std::round(static_cast<double>(n - start) / static_cast<double>(remaining)));
        // The bounds keep the later spans possible: the rest must fit into them at maxTokens
        // apiece, and one token must remain for each. For 250 tokens the first cut lies between 46
        // and 102.
        const std::int64_t lowest = std::max(start + 1, n - later * maxTokens);
        const std::int64_t highest = std::min(start + maxTokens, n - later);
        std::int64_t end = -1;
        for (std::int64_t j = std::max(lowest, target - radius); j <= std::min(target + radius, highest); ++j) {
            if (!boundaryTokenIds.contains(tokenIds[static_cast<std::size_t>(j - 1)])) continue;
            // The strict comparison lets the earlier of two equally distant boundaries win.
            if (end < 0 || std::abs(j - target) < std::abs(end - target)) end = j;
        }
        if (end < 0) end = std::min(std::max(target, lowest), highest);
        result.emplace_back(tokenIds.begin() + start, tokenIds.begin() + end);
        start = end;
    }
    result.emplace_back(tokenIds.begin() + start, tokenIds.end());
    return result;
}

std::int64_t LuxTtsContinuation::expectedPauseCount(std::span<const std::int64_t> span,
                                                    const TokenSet& pauseTokenIds, const TokenSet& boundaryTokenIds) {
    // Pauses at the very end are dropped because innerPauseCount sees only gaps with speech on
    // both sides. A pause token that is no boundary token stops the trimming and is counted.
    std::size_t end = span.size();
    while (end > 0 && boundaryTokenIds.contains(span[end - 1])) --end;
    return std::count_if(span.begin(), span.begin() + static_cast<std::ptrdiff_t>(end),
                         [&](std::int64_t id) { return pauseTokenIds.contains(id); });
}

std::vector<double> LuxTtsContinuation::textPausePositions(std::string_view text) {
    static constexpr std::string_view marks[] = {"…", "\"", "(", ")", "[", "]", "«", "»"};
    const std::vector<std::string> characters = platform::unicode::graphemeClusters(text);
    const auto count = static_cast<double>(characters.size());
    std::vector<double> positions;
    for (std::size_t c = 0; c < characters.size();) {
        // Three dots count as one mark and are skipped together. In "a...b" the mark starts at
        // cluster 1 of 5, so its position is 0.2.
        if (c + 2 < characters.size() && characters[c] == "." && characters[c + 1] == "." &&
            characters[c + 2] == ".") {
            positions.push_back(static_cast<double>(c) / count);
            c += 3;
            continue;
        }
        if (std::find(std::begin(marks), std::end(marks), characters[c]) != std::end(marks))
            positions.push_back(static_cast<double>(c) / count);
        ++c;
    }
    return positions;
}

std::vector<std::int64_t> LuxTtsContinuation::spanPauseAllowances(std::span<const std::int64_t> spanLengths,
                                                                  std::span<const double> positions) {
    std::vector<std::int64_t> allowances(spanLengths.size(), 0);
    if (spanLengths.empty()) return allowances;
    std::int64_t total = 0;
    for (std::int64_t length : spanLengths) total += length;
    if (total <= 0) return allowances;
    for (double position : positions) {
        // The position becomes a token index: 0.5 over spans of 60 and 90 tokens is index 75, in
        // the second span. A position of 1 or more falls to the last span.
        const double token = std::trunc(position * static_cast<double>(total));
        std::size_t span = spanLengths.size() - 1;
        std::int64_t end = 0;
        for (std::size_t s = 0; s < spanLengths.size(); ++s) {
            end += spanLengths[s];
            if (static_cast<double>(end) > token) {
                span = s;
                break;
            }
        }
        ++allowances[span];
    }
    return allowances;
}

void LuxTtsContinuation::fitPromptLength(std::vector<float>& samples, std::int64_t frames) {
    samples.resize(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0) * LuxTtsConstants::hopLength), 0.0f);
}

bool LuxTtsContinuation::endsWithPausePunctuation(std::span<const std::int64_t> span, const TokenSet& pauseTokenIds,
                                                  const TokenSet& boundaryTokenIds) {
    // Unlike in expectedPauseCount, the trimming stops at a token that is in both sets, so a pause
    // mark that is also a boundary is still found.
    std::size_t end = span.size();
    while (end > 0 && boundaryTokenIds.contains(span[end - 1]) && !pauseTokenIds.contains(span[end - 1])) --end;
    return end > 0 && pauseTokenIds.contains(span[end - 1]);
}

LuxTtsContinuation::SpeechRuns LuxTtsContinuation::speechRuns(std::span<const float> samples,
                                                              std::int64_t sampleRate) {
    const auto n = static_cast<std::int64_t>(samples.size());
    if (sampleRate <= 0 || n == 0) return {{}, 1};
    const std::int64_t window = sampleRate >= 100 ? sampleRate / 100 : 1;
    if (n < window) return {{}, sampleRate / 100};
    const std::int64_t windows = n / window;
    float peak = 0.0f;
    for (float sample : samples) peak = std::max(peak, std::abs(sample));
    if (!(peak > 0.0f)) return {{}, window};

    // 45 dB below the peak, in power: 10^(−4.5).
    const float floor = peak * peak * 3.1622778e-5f;
    // Rounding up makes 50 ms a true minimum: 5 windows at 24000 Hz, but 6 at 22050 Hz, where a
    // window of 220 samples is slightly shorter than 10 ms.
    const auto shortest = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(static_cast<double>(sampleRate) * 0.05 / static_cast<double>(window))));
    SpeechRuns speech{{}, window};
    std::int64_t runStart = -1;
    // Ends the open run before window `end` and keeps it only if it is long enough. A dropped blip
    // leaves no trace, so the silence on both sides of it becomes one gap.
    const auto close = [&](std::int64_t end) {
        if (runStart >= 0 && end - runStart >= shortest) speech.runs.emplace_back(runStart, end);
        runStart = -1;
    };
    for (std::int64_t w = 0; w < windows; ++w) {
        float sum = 0.0f;
        for (std::int64_t i = w * window; i < (w + 1) * window; ++i) sum += samples[i] * samples[i];
        const bool loud = sum / static_cast<float>(window) > floor;
        if (loud && runStart < 0) runStart = w;
        if (!loud) close(w);
    }
    close(windows);
    return speech;
}

std::int64_t LuxTtsContinuation::innerPauseCount(const SpeechRuns& speech, std::int64_t sampleRate) {
    if (speech.runs.size() < 2) return 0;
    // sampleRate must be the rate speechRuns was given, since the gap is measured in its windows:
    // 80 ms is 8 windows at 24000 Hz.
    const auto gap = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(static_cast<double>(sampleRate) * LuxTtsConstants::pauseMinimumSeconds /
                                               static_cast<double>(speech.windowSize))));
    std::int64_t pauses = 0;
    for (std::size_t i = 1; i < speech.runs.size(); ++i)
        if (speech.runs[i].first - speech.runs[i - 1].second >= gap) ++pauses;
    return pauses;
}

// The output grows by the slice length less the overlap: 1000 samples and a slice of 500 with a
// crossfade of 100 give 1400. `slice` must not view `output` itself, whose storage may move as it
// grows.
void LuxTtsContinuation::appendWithCrossfade(std::span<const float> slice, std::vector<float>& output,
                                             std::int64_t crossfadeSamples) {
    if (output.empty()) {
        output.assign(slice.begin(), slice.end());
        return;
    }
    if (slice.empty()) return;
    const std::int64_t overlap = std::min({static_cast<std::int64_t>(slice.size()),
                                           static_cast<std::int64_t>(output.size()), crossfadeSamples});
    if (overlap <= 0) {
        output.insert(output.end(), slice.begin(), slice.end());
        return;
    }
    const std::size_t from = output.size() - static_cast<std::size_t>(overlap);
    // A single sample is averaged, because the weight formula below would divide by zero.
    if (overlap == 1) {
        output[from] = (output[from] + slice[0]) / 2.0f;
    } else {
        for (std::int64_t i = 0; i < overlap; ++i) {
            const float weight = static_cast<float>(i) / static_cast<float>(overlap - 1);
            float& old = output[from + static_cast<std::size_t>(i)];
            old = weight * slice[static_cast<std::size_t>(i)] + (1.0f - weight) * old;
        }
    }
    output.insert(output.end(), slice.begin() + overlap, slice.end());
}

} // namespace korvane
