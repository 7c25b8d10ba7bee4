/*
 * Checks how a vocabulary is split into language, emotion and event candidates, and how a row of
 * logits becomes probabilities for such candidates. The first two tests build the candidate lists
 * from id and piece pairs; the last one passes hand-made lists to the scorer, so it does not
 * depend on that sorting. Ids double as indices into the logit row.
 */
#include "Korvane/ASR/SenseVoice/SenseVoiceTagScores.h"
#include "Korvane/ASR/SenseVoice/SenseVoiceTagScoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane {
namespace {

using SenseVoiceTagScoring::Candidate;
using SenseVoiceTagScoring::Candidates;

TEST(SenseVoiceTagCandidates, VocabularyWithoutTagsGivesNothingToScore) {
    // None of these pieces is a usable tag: one is a plain word, one has nothing between its
    // delimiters and two have only half of them.
    const Candidates candidates({{0, "<blank>"}, {1, "\u2581hello"}, {2, "<||>"}, {3, "<|"}, {4, "|>"}});
    EXPECT_TRUE(candidates.language.empty());
    EXPECT_TRUE(candidates.emotion.empty());
    EXPECT_TRUE(candidates.event.empty());
    EXPECT_TRUE(SenseVoiceTagScoring::score({1, 2, 3, 4, 5}, candidates.language).empty());
    EXPECT_EQ(SenseVoiceTagScores{}, SenseVoiceTagScores::empty);
}

TEST(SenseVoiceTagCandidates, SortsTagsIntoLanguagesEmotionsAndEvents) {
    const Candidates candidates({{9, "<|nospeech|>"},
                                 {3, "<|en|>"},
                                 {4, "<|zh|>"},
                                 {5, "<|withitn|>"},
                                 {6, "<|woitn|>"},
                                 {7, "<|NEUTRAL|>"},
                                 {8, "<|HAPPY|>"},
                                 {10, "<|BGM|>"},
                                 {11, "<|Speech|>"},
                                 {12, "<|Mixed|>"},
                                 {13, "<||>"},
                                 {14, "word"}});
    // The id 9 tag is written first above but expected last here. The two itn tags, Mixed, the
    // empty tag and the plain word land in none of the three lists.
    EXPECT_EQ(candidates.language, (std::vector<Candidate>{{3, "en"}, {4, "zh"}, {9, "nospeech"}}));
    // The fixed order wins over the ids; missing emotions are simply absent.
    EXPECT_EQ(candidates.emotion, (std::vector<Candidate>{{8, "HAPPY"}, {7, "NEUTRAL"}}));
    EXPECT_EQ(candidates.event, (std::vector<Candidate>{{11, "Speech"}, {10, "BGM"}}));
}

TEST(SenseVoiceTagScoring, SoftmaxOverUsableCandidates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Candidate> candidates{{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {9, "far"}, {-1, "negative"}};

    // Candidates past the row, before it, or with a non-finite logit drop out.
    auto scores = SenseVoiceTagScoring::score({0, nan, inf, -inf}, candidates);
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_EQ(scores[0], (SenseVoiceTagScore{"a", 1.0f}));

    scores = SenseVoiceTagScoring::score({nan, nan, nan, nan}, candidates);
    EXPECT_TRUE(scores.empty());

    // Equal logits share equally and keep the candidate order; the larger
    // logit comes first.
    scores = SenseVoiceTagScoring::score({2, 2, std::log(2.0f) + 2, nan}, candidates);
    // Relative to the logit 2, the weights are 1, 1 and 2, so the shares are 1/4, 1/4 and 2/4; the
    // NaN entry adds nothing to the sum.
    ASSERT_EQ(scores.size(), 3u);
    EXPECT_EQ(scores[0].tag, "c");
    EXPECT_NEAR(scores[0].probability, 0.5f, 1e-6f);
    EXPECT_EQ(scores[1].tag, "a");
    EXPECT_EQ(scores[2].tag, "b");
    EXPECT_EQ(scores[1].probability, scores[2].probability);
    EXPECT_NEAR(scores[1].probability, 0.25f, 1e-6f);

    // Large logits must not overflow.
    scores = SenseVoiceTagScoring::score({1000, 1000}, {{1, "y"}, {0, "x"}});
    ASSERT_EQ(scores.size(), 2u);
    // y comes first because ties follow the candidate list, not the ids.
    EXPECT_EQ(scores[0], (SenseVoiceTagScore{"y", 0.5f}));
    EXPECT_EQ(scores[1], (SenseVoiceTagScore{"x", 0.5f}));
}

} // namespace
} // namespace korvane
