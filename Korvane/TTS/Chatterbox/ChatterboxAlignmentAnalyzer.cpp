/*
 * Keeps a running alignment matrix across calls and edits the logits from it. Each call masks and
 * appends the new rows, takes the peak column of the newest one, moves the tracked text position,
 * and once the text counts as finished sums the attention seen since then. Those sums and the
 * recent tokens decide whether the stop token wins. The state is cumulative, so calls must follow
 * decode order and an analyzer serves one utterance.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxAlignmentAnalyzer.h"

#include <algorithm>
#include <limits>

namespace korvane {

void ChatterboxAlignmentAnalyzer::step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows,
                                       std::optional<std::int64_t> nextToken) {
    const std::int64_t s = textEnd - textStart;
    const std::size_t width = static_cast<std::size_t>(std::max<std::int64_t>(s, 0));

    // At the k-th call only the first k + 1 text tokens can be attended.
    for (const auto& row : alignRows) {
        std::vector<float> prepared(width, 0.0f);
        const std::int64_t available = std::min<std::int64_t>(textEnd, static_cast<std::int64_t>(row.size()));
        for (std::int64_t column = textStart; column < available; ++column)
            prepared[static_cast<std::size_t>(column - textStart)] = row[static_cast<std::size_t>(column)];
        // The mask depends on the call, not on the row, so two rows handed over together at the
        // prefill share the same limit.
        for (std::int64_t column = currFramePos + 1; column < s; ++column)
            prepared[static_cast<std::size_t>(column)] = 0.0f;
        alignment.push_back(std::move(prepared));
    }
    const std::int64_t t = static_cast<std::int64_t>(alignment.size());

    std::int64_t cur = 0;
    if (t > 0) {
        float best = -std::numeric_limits<float>::infinity();
        const auto& last = alignment.back();
        // The strict comparison keeps the first of equal peaks, so an all-zero row yields column
        // 0.
        for (std::size_t i = 0; i < last.size(); ++i)
            if (last[i] > best) {
                best = last[i];
                cur = static_cast<std::int64_t>(i);
            }
    }

    const std::int64_t jump = cur - textPosition;
    // A stray peak must not move the position: from 10, only peaks at columns 7 to 16 are
    // accepted.
    if (jump >= -3 && jump <= 6) textPosition = cur;

    if (!started && t > 0) {
        float a = 0.0f;
        for (std::int64_t r = std::max<std::int64_t>(0, t - 2); r < t; ++r) {
            const auto& row = alignment[static_cast<std::size_t>(r)];
            for (std::int64_t column = std::max<std::int64_t>(0, s - 2); column < s; ++column)
                a = std::max(a, row[static_cast<std::size_t>(column)]);
        }
        float b = 0.0f;
        for (const auto& row : alignment)
            for (std::int64_t column = 0; column < std::min<std::int64_t>(4, s); ++column)
                b = std::max(b, row[static_cast<std::size_t>(column)]);
        started = !(a > 0.1f || b < 0.5f);
    }

    // Latches for good. With 20 text columns it needs position 17; with three or fewer it holds on
    // the first call.
    if (!complete) complete = textPosition >= s - 3;
    // Stored as a row count that includes this call's rows, so the sums below begin with the next
    // call's rows.
    if (complete && !completedAt) completedAt = t;

    bool longTail = false;
    bool alignmentRepetition = false;
    if (complete) {
        const std::int64_t from = *completedAt;
        float tail[3] = {0.0f, 0.0f, 0.0f};
        const std::int64_t tailColumns = std::min<std::int64_t>(3, std::max<std::int64_t>(s, 0));
        // Each of the last three columns is summed separately; a steady weight of 0.5 on one
        // column reaches the limit after 10 rows.
        for (std::int64_t r = from; r < t; ++r)
            for (std::int64_t c = 0; c < tailColumns; ++c)
                tail[c] += alignment[static_cast<std::size_t>(r)][static_cast<std::size_t>(s - tailColumns + c)];
        for (std::int64_t c = 0; c < tailColumns; ++c) longTail = longTail || tail[c] >= 5.0f;
        if (s > 5) {
            float total = 0.0f;
            for (std::int64_t r = from; r < t; ++r) {
                float peak = 0.0f;
                const auto& row = alignment[static_cast<std::size_t>(r)];
                // Leaves out the last five columns. With 20 columns, 0 to 14 count as repetition,
                // 17 to 19 as tail, and 15 and 16 as neither.
                for (std::int64_t column = 0; column < s - 5; ++column)
                    peak = std::max(peak, row[static_cast<std::size_t>(column)]);
                total += peak;
            }
            alignmentRepetition = total > 5.0f;
        }
    }

    if (nextToken) {
        generatedTokens.push_back(*nextToken);
        if (generatedTokens.size() > 8) generatedTokens.erase(generatedTokens.begin());
    }
    const std::size_t g = generatedTokens.size();
    // Needs three tokens of history: 7, 7 does not trigger, 5, 7, 7 does.
    const bool tokenRepetition = g >= 3 && generatedTokens[g - 1] == generatedTokens[g - 2];

    const bool eosInside = eosIndex >= 0 && eosIndex < static_cast<std::int64_t>(logits.size());
    // Uses this step's raw peak, not the smoothed position. It must come before the forcing below,
    // which overrides it.
    if (s > 5 && cur < s - 3 && eosInside) logits[static_cast<std::size_t>(eosIndex)] = suppressed;
    if (longTail || alignmentRepetition || tokenRepetition) {
        std::fill(logits.begin(), logits.end(), suppressed);
        if (eosInside) logits[static_cast<std::size_t>(eosIndex)] = forced;
    }
    ++currFramePos;
}

} // namespace korvane
