/*
 * Matches the speaker slots of a window to the global slots by trying every permutation. A table
 * first collects, for each pair of slots, the sum over the shared frames of the product of their
 * probabilities. The recursive search then keeps the arrangement with the highest total, and the
 * result is that arrangement inverted. The search visits n! arrangements, 24 for four speakers, so
 * it suits small speaker counts only.
 */
#include "Korvane/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.h"

#include <cstddef>
#include <limits>
#include <numeric>
#include <utility>

namespace korvane::SortformerSpeakerStitcher {

namespace {

struct Search {
    const std::vector<std::vector<float>>& score;
    std::vector<std::int64_t> arrangement;
    std::vector<std::int64_t> best;
    // Starting from the lowest float lets the first arrangement with an ordinary finite total
    // replace it.
    float bestTotal = std::numeric_limits<float>::lowest();
};

// Recursive swapping, identity first, so that on equal totals the identity
// (evaluated first) is kept.
void permute(Search& search, std::size_t depth) {
    const std::size_t n = search.arrangement.size();
    if (depth == n) {
        float total = 0.0F;
        for (std::size_t g = 0; g < n; ++g) {
            total += search.score[g][static_cast<std::size_t>(search.arrangement[g])];
        }
        // The strict comparison is what keeps the earlier arrangement on a tie.
        if (total > search.bestTotal) {
            search.bestTotal = total;
            search.best = search.arrangement;
        }
        return;
    }
    for (std::size_t i = 0; i < n - depth; ++i) {
        if (i > 0) {
            std::swap(search.arrangement[depth], search.arrangement[depth + i]);
        }
        permute(search, depth + 1);
        // Undoing the swap gives the next iteration the same starting order.
        if (i > 0) {
            std::swap(search.arrangement[depth], search.arrangement[depth + i]);
        }
    }
}

} // namespace

std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window, std::int64_t frames,
                                    std::int64_t numSpeakers) {
    if (numSpeakers < 0) {
        return {};
    }
    const auto n = static_cast<std::size_t>(numSpeakers);
    std::vector<std::int64_t> identity(n);
    std::iota(identity.begin(), identity.end(), std::int64_t{0});
    if (frames <= 0 || n == 0) {
        return identity;
    }
    const auto t = static_cast<std::size_t>(frames);
    // Written as a division so a huge frame count cannot overflow the product.
    if (global.size() / n < t || window.size() / n < t) {
        return identity;
    }

    std::vector<std::vector<float>> score(n, std::vector<float>(n, 0.0F));
    for (std::size_t f = 0; f < t; ++f) {
        for (std::size_t g = 0; g < n; ++g) {
            const float gv = global[f * n + g];
            if (gv == 0.0F) {
                continue;
            }
            for (std::size_t w = 0; w < n; ++w) {
                score[g][w] += window[f * n + w] * gv;
            }
        }
    }

    Search search{score, identity, identity};
    permute(search, 0);

    std::vector<std::int64_t> result(n);
    for (std::size_t g = 0; g < n; ++g) {
        // The search maps global to window slots, while callers want the reverse. A best of {2, 0,
        // 1} becomes {1, 2, 0}.
        result[static_cast<std::size_t>(search.best[g])] = static_cast<std::int64_t>(g);
    }
    return result;
}

} // namespace korvane::SortformerSpeakerStitcher
