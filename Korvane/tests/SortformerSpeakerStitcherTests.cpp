#include "Korvane/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace stitcher = korvane::SortformerSpeakerStitcher;

namespace {

using Map = std::vector<std::int64_t>;

// Four speakers who all talk, each dominant in its own frames, so every
// renumbering other than the true one scores visibly lower.
std::vector<float> fourTalkers(std::int64_t frames) {
    std::vector<float> out;
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t s = 0; s < 4; ++s) {
            out.push_back(t % 4 == s ? 0.9F : 0.1F + 0.05F * static_cast<float>(s));
        }
    }
    return out;
}

// Window slot w carries global slot source[w].
std::vector<float> relabel(const std::vector<float>& global, const Map& source) {
    std::vector<float> out(global.size());
    for (std::size_t t = 0; t < global.size() / 4; ++t) {
        for (std::size_t w = 0; w < 4; ++w) {
            out[t * 4 + w] = global[t * 4 + static_cast<std::size_t>(source[w])];
        }
    }
    return out;
}

TEST(SortformerSpeakerStitcherTest, NothingToCompareGivesTheIdentity) {
    const auto global = fourTalkers(8);
    const auto swapped = relabel(global, {1, 0, 2, 3});
    EXPECT_EQ(stitcher::alignment(global, swapped, 0, 4), (Map{0, 1, 2, 3}));
    EXPECT_EQ(stitcher::alignment(global, swapped, -3, 4), (Map{0, 1, 2, 3}));
    EXPECT_EQ(stitcher::alignment(global, swapped, 8, 0), Map{});
    // The global array holds 8 frames, fewer than the 9 asked for: never read past it.
    EXPECT_EQ(stitcher::alignment(global, relabel(fourTalkers(9), {1, 0, 2, 3}), 9, 4), (Map{0, 1, 2, 3}));
    EXPECT_EQ(stitcher::alignment(global, std::vector<float>(8), 8, 4), (Map{0, 1, 2, 3}));
    EXPECT_EQ(stitcher::alignment(std::vector<float>{0.7F, 0.2F}, std::vector<float>{0.1F, 0.9F}, 2, 1), Map{0});
}

TEST(SortformerSpeakerStitcherTest, SilentGlobalPredictionsTieAndKeepTheIdentity) {
    const std::vector<float> silent(8 * 4, 0.0F);
    EXPECT_EQ(stitcher::alignment(silent, relabel(fourTalkers(8), {3, 2, 1, 0}), 8, 4), (Map{0, 1, 2, 3}));
}

TEST(SortformerSpeakerStitcherTest, FindsTheRenumberingOfTheWindowSlots) {
    const auto global = fourTalkers(12);
    struct Case {
        Map source; // window slot w carries global slot source[w]
        Map expected;
    };
    const std::vector<Case> cases = {
        {{0, 1, 2, 3}, {0, 1, 2, 3}},
        {{1, 0, 2, 3}, {1, 0, 2, 3}},
        // Slot 2 carries global 0, slot 0 global 1, slot 1 global 2.
        {{1, 2, 0, 3}, {1, 2, 0, 3}},
        {{3, 2, 1, 0}, {3, 2, 1, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stitcher::alignment(global, relabel(global, c.source), 12, 4), c.expected);
    }
}

TEST(SortformerSpeakerStitcherTest, ComparesOnlyTheSharedFrames) {
    auto global = fourTalkers(4);
    auto window = relabel(global, {1, 0, 2, 3});
    // Frames past the shared ones would argue for the identity; they must not count.
    const auto tail = fourTalkers(40);
    global.insert(global.end(), tail.begin(), tail.end());
    window.insert(window.end(), tail.begin(), tail.end());
    EXPECT_EQ(stitcher::alignment(global, window, 4, 4), (Map{1, 0, 2, 3}));
}

} // namespace
