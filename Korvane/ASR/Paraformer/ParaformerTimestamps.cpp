/*
 * Turns firing weights and samples into timed text. alignTokens drives the rest: firePositions
 * aims for one fire more than there are pieces, so that neighbouring fires bound a token, and the
 * envelope helpers derive a loudness threshold from the recording itself. A cursor then moves
 * through the tokens in order, and each one either snaps to a loud run after the cursor or gets an
 * estimated span that begins at it. A last pass joins continuation pieces into words.
 */
#include "Korvane/ASR/Paraformer/ParaformerTimestamps.h"

#include "Korvane/ASR/Paraformer/ParaformerConfig.h"
#include "Korvane/Shared/ASRConstants.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace korvane::ParaformerTimestamps {

namespace {

// The small margin lets a sum that float rounding leaves just under the threshold still fire.
// After the rescaling in firePositions the last fire depends on it, because the total is then
// meant to land on a whole number at the final index.
constexpr float fireThreshold = ParaformerConfig::cifThreshold - 0.0001f;
constexpr double gridSeconds = 0.02;
constexpr double hopSeconds = 0.01;
// Lower bound of the loudness threshold. Without it a recording whose quiet frames are exactly
// zero would have a threshold of 0, and the faintest sample would count as sound.
constexpr float silenceFloor = 0.0001f;

struct Span {
    std::string text;
    double start = 0;
    double end = 0;
};

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string withoutLeadingMark(std::string text) {
    const std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    if (text.rfind(mark, 0) == 0) text.erase(0, mark.size());
    return text;
}

std::int64_t wholePart(double value) {
    return static_cast<std::int64_t>(value);
}

} // namespace

// An index fires at most once, and what is left carries over. With threshold 0.9999, {0.6, 0.6,
// 0.6, 0.6} reaches 1.2 at index 1, keeps 0.2, and reaches 1.4 at index 3, giving {1, 3}. A single
// weight of 2.5 fires once and leaves 1.5.
std::vector<std::int64_t> cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold) {
    std::vector<std::int64_t> fires;
    float integral = 0;
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        integral += alphas[i];
        if (integral >= threshold) {
            fires.push_back(static_cast<std::int64_t>(i));
            integral -= 1.0f;
        }
    }
    return fires;
}

std::vector<std::int64_t> firePositions(std::size_t pieceCount, const std::vector<float>& alphas) {
    std::vector<float> upsampled;
    upsampled.reserve(alphas.size() * 3 + 1);
    for (const float alpha : alphas) upsampled.insert(upsampled.end(), 3, alpha);
    upsampled.push_back(ParaformerConfig::cifTailThreshold);
    std::vector<std::int64_t> fires = cifWoHiddenFireIndices(upsampled, fireThreshold);
    // Tripled weights usually fire too often, so the rescaling below is the common path. One piece
    // with the weight 1.0 becomes {1, 1, 1, 0.45} and fires three times instead of two. Scaled by
    // 2 / 3.45 the weights are about {0.58, 0.58, 0.58, 0.26} and fire at 1 and 3.
    if (fires.size() == pieceCount + 1) return fires;
    float sum = 0;
    for (const float weight : upsampled) sum += weight;
    const float scale = static_cast<float>(pieceCount + 1) / std::max(sum, 0.000001f);
    for (float& weight : upsampled) weight *= scale;
    // The second result is not compared with the piece count again, so callers must accept a
    // different number of fires.
    return cifWoHiddenFireIndices(upsampled, fireThreshold);
}

std::vector<float> energyEnvelope(std::span<const float> audio, int sampleRate, double hopSec) {
    // At 16000 Hz and 0.01 s this is 160 samples. The lower bound of 1 keeps the division below
    // valid for tiny rates. Samples after the last whole hop are dropped: 16100 samples give 100
    // frames.
    const auto hop = std::max<std::int64_t>(1, wholePart(static_cast<double>(sampleRate) * hopSec));
    std::vector<float> envelope;
    if (static_cast<std::int64_t>(audio.size()) <= hop) return envelope;
    const std::int64_t frames = static_cast<std::int64_t>(audio.size()) / hop;
    envelope.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (std::int64_t i = f * hop; i < (f + 1) * hop; ++i)
            sum += audio[static_cast<std::size_t>(i)] * audio[static_cast<std::size_t>(i)];
        envelope.push_back(std::sqrt(sum / static_cast<float>(hop)));
    }
    return envelope;
}

std::vector<float> smooth(const std::vector<float>& values, int window) {
    const auto count = static_cast<std::int64_t>(values.size());
    if (window <= 1 || window >= count) return values;
    // Windows 2 and 3 both average three values, and window 4 averages five. At the ends the mean
    // is taken over the values that exist, so index 0 with window 3 averages two.
    const std::int64_t half = window / 2;
    std::vector<float> smoothed(values.size());
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t from = std::max<std::int64_t>(0, i - half);
        const std::int64_t to = std::min(count - 1, i + half);
        float sum = 0;
        for (std::int64_t k = from; k <= to; ++k) sum += values[static_cast<std::size_t>(k)];
        smoothed[static_cast<std::size_t>(i)] = sum / static_cast<float>(to - from + 1);
    }
    return smoothed;
}

// Takes its argument by value because it sorts it; the caller's order is kept. No interpolation is
// done: {1, 2, 3, 4} at q 0.5 gives index 1 and so 2, the lower middle value.
float percentile(std::vector<float> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto last = static_cast<std::int64_t>(values.size()) - 1;
    const std::int64_t index = std::clamp<std::int64_t>(wholePart(q * static_cast<double>(last)), 0, last);
    return values[static_cast<std::size_t>(index)];
}

std::vector<TimestampedSegment> alignTokens(const std::vector<std::string>& pieces, const std::vector<float>& alphas,
                                            std::span<const float> audio) {
    if (pieces.empty()) return {};
    const std::vector<std::int64_t> fires = firePositions(pieces.size(), alphas);
    if (fires.size() < 2) return {};
    std::vector<double> fireTimes;
    for (const std::int64_t fire : fires) fireTimes.push_back(static_cast<double>(fire) * gridSeconds);

    const std::vector<float> envelope = smooth(energyEnvelope(audio, ParaformerConfig::sampleRate, hopSeconds), 3);
    // The quietest tenth of the frames stands for the background level. With a tenth percentile of
    // 0.002, a frame must exceed 0.005 to count as loud.
    const float threshold = envelope.empty() ? silenceFloor : std::max(silenceFloor, 2.5f * percentile(envelope, 0.1));

    // A token needs a fire on each side, so the last fire only closes a token. Taking the minimum
    // keeps both index ranges valid when the number of fires did not match the pieces.
    const std::size_t tokens = std::min(fireTimes.size() - 1, pieces.size());
    std::vector<float> gaps;
    for (std::size_t i = 0; i + 1 < tokens; ++i) gaps.push_back(static_cast<float>(fireTimes[i + 1] - fireTimes[i]));
    const float maxTokenLength = gaps.empty() ? 0.6f : 2 * percentile(gaps, 0.5);
    const double duration = static_cast<double>(audio.size()) / ParaformerConfig::sampleRate;

    std::vector<Span> spans;
    double cursor = 0;
    for (std::size_t i = 0; i < tokens; ++i) {
        const double t0 = fireTimes[i];
        // The last token does not use its closing fire; its length is estimated and cut to the
        // audio that remains. The result is negative when the fire lies past the end of the audio,
        // which the 0.1 s minimum in the fallback below absorbs.
        const double gap = i + 1 == tokens ? std::min(std::max(0.4, static_cast<double>(maxTokenLength)), duration - t0)
                                           : fireTimes[i + 1] - t0;
        // The window reaches past the next fire: a fire at 1.0 s with a gap of 0.2 s is searched
        // up to 1.45 s.
        const double searchEnd = std::min(t0 + 1.5 * gap + 0.15, duration);
        std::optional<std::pair<std::int64_t, std::int64_t>> chosen;
        if (!envelope.empty() && searchEnd > cursor) {
            // Searching from the cursor rather than from the token's own fire keeps the tokens in
            // order. A loud run that goes on past the window is cut at its end, and the next token
            // can take up the rest.
            const std::int64_t lo = std::max<std::int64_t>(0, wholePart(cursor / hopSeconds));
            const auto lastIndex = static_cast<std::int64_t>(envelope.size()) - 1;
            const std::int64_t hi = std::min(std::max(wholePart(searchEnd / hopSeconds), lo), lastIndex);
            if (lo <= lastIndex) {
                // Kept doubled so that run midpoints can be compared in whole numbers. For frames
                // 10 to 14 and a fire at frame 13 the distance is |24 - 26| = 2, meaning one
                // frame.
                const std::int64_t centre = 2 * wholePart(t0 / hopSeconds);
                std::int64_t bestDistance = 0;
                for (std::int64_t f = lo; f <= hi;) {
                    // The negated form also skips a NaN frame. With "<=" such a frame would get
                    // past this test, the inner loop would not advance, and the search would never
                    // end.
                    if (!(envelope[static_cast<std::size_t>(f)] > threshold)) {
                        ++f;
                        continue;
                    }
                    const std::int64_t first = f;
                    while (f <= hi && envelope[static_cast<std::size_t>(f)] > threshold) ++f;
                    const std::int64_t last = f - 1;
                    // Runs shorter than three frames, 30 ms, are not taken as a token.
                    if (last - first + 1 < 3) continue;
                    const std::int64_t distance = std::llabs(first + last - centre);
                    // The strict comparison keeps the earlier run when two are equally near.
                    if (!chosen || distance < bestDistance) {
                        chosen = {first, last};
                        bestDistance = distance;
                    }
                }
            }
        }
        if (chosen) {
            spans.push_back({pieces[i], static_cast<double>(chosen->first) * hopSeconds,
                             static_cast<double>(chosen->second) * hopSeconds});
            cursor = static_cast<double>(chosen->second) * hopSeconds;
        } else {
            // With no usable run the span starts where the previous one ended, not at the fire,
            // and lasts at least 0.1 s unless the audio ends first.
            const double end = std::min(cursor + std::max(gap, 0.1), duration);
            spans.push_back({pieces[i], cursor, end});
            cursor = end;
        }
    }

    std::vector<TimestampedSegment> segments;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const double start = spans[i].start;
        std::string text = spans[i].text;
        double end = spans[i].end;
        // A loop, since the piece just joined may itself end in the mark. "hel@@" and "lo" become
        // "hello" with the start of the first and the end of the second. Advancing i here also
        // keeps the outer loop from emitting the joined piece again. On the last span the mark is
        // simply removed.
        while (endsWith(text, "@@")) {
            text.erase(text.size() - 2);
            if (i + 1 < spans.size()) {
                ++i;
                text += withoutLeadingMark(spans[i].text);
                end = spans[i].end;
            }
        }
        text = withoutLeadingMark(std::move(text));
        // A piece that held nothing but marks is empty by now and gives no segment.
        if (!text.empty()) segments.push_back({std::max(start, 0.0), end, text});
    }
    return segments;
}

} // namespace korvane::ParaformerTimestamps
