/*
 * Checks how a chunk processor joins the tokens of two neighbouring audio windows without doubling
 * or losing words at the seam. Each merge case builds a left and a right token list by hand,
 * passes both to mergeChunks and compares the result, by ids alone or by whole tokens where it
 * matters which window a token came from. The cases go from plain joining, through anchoring on
 * shared ids and cutting at a midpoint, to timing and whole words. The last test covers the static
 * pass that keeps frames from running backwards.
 */
#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/tests/RecognizerTestSupport.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Tokens = std::vector<DecodedToken>;
using Ids = std::vector<std::int64_t>;
using Frames = ChunkProcessor::WindowFrames;
using SeamWindows = ChunkProcessor::SeamWindows;
using IdSet = ChunkProcessor::TokenIdSet;

using testing::tok;

// Tokens with the given ids at frames first, first + step, …
Tokens run(const Ids& ids, std::int64_t first, std::int64_t step = 2) {
    Tokens tokens;
    for (std::size_t i = 0; i < ids.size(); ++i)
        tokens.push_back(tok(ids[i], first + static_cast<std::int64_t>(i) * step));
    return tokens;
}

// Drops frames, confidences and durations, so a comparison through it cannot tell which window a
// token was taken from; checks that depend on that compare whole tokens.
Ids idsOf(const Tokens& tokens) {
    Ids ids;
    for (const DecodedToken& token : tokens) ids.push_back(token.token);
    return ids;
}

class ChunkProcessorSeamMerge : public ::testing::Test {
protected:
    // Has to stay declared before processor, which is built from it: members are initialised in
    // declaration order.
    ArrayAudioSampleSource source{std::vector<float>(16)};
    // A frame lasts 0.08 s here (the 1.12 s named below are 14 frames), so the 2.0 s of overlap
    // span 25 frames.
    ChunkProcessor processor{source, 16, AppLogger("ChunkProcessor"), 2.0, 1280, 0};
};

TEST_F(ChunkProcessorSeamMerge, ListsThatDoNotOverlapAreJoined) {
    const Tokens left = run({1, 2, 3}, 100);
    const Tokens right = run({4, 5}, 106); // two frames after the last left token
    auto expect = left;
    expect.insert(expect.end(), right.begin(), right.end());
    // The three trailing arguments are the splice-safe ids, the case-variant table and the frame
    // ranges of the two windows. A nullopt switches off the rule that needs it, which leaves a
    // merge by ids and frames.
    EXPECT_EQ(processor.mergeChunks(left, right, std::nullopt, std::nullopt, std::nullopt), expect);
    // An empty side has no first or last frame to compare, so the other list has to come back
    // unchanged.
    EXPECT_EQ(processor.mergeChunks({}, right, std::nullopt, std::nullopt, std::nullopt), right);
    EXPECT_EQ(processor.mergeChunks(left, {}, std::nullopt, std::nullopt, std::nullopt), left);
}

TEST_F(ChunkProcessorSeamMerge, AnchorsOnARunOrACommonSubsequenceOrCutsAtTheMidpoint) {
    struct Case {
        std::string name;
        Tokens left;
        Tokens right;
        std::optional<ChunkProcessor::CaseVariantIds> caseVariants;
        Ids merged;
    };
    const Tokens left = run({10, 11, 12, 13, 14, 15}, 100);
    // In the second case the rejected run 12 13 gives way to the anchors 12, 13 and 14, so 31 is
    // filled in between the last two. With nothing in common, the left list ends at 110 and the
    // right starts at 104, which puts the cut around 107: 13 at 106 is the last left token, 42 at
    // 108 the first right one. In the final case the cut falls near 102, before the left 2 at 103
    // and after the right 2 at 101, so neither copy of 2 survives.
    const std::vector<Case> cases = {
        // Accepted, the run alone anchors the merge: the common subsequence
        // would also anchor on 11 and bring in 30.
        {"a run of 3 of 6 overlap tokens is accepted",
         left,
         run({11, 30, 12, 13, 14, 31}, 101),
         std::nullopt,
         {10, 11, 12, 13, 14, 31}},
        {"a run of 2 of 6 falls through to the common subsequence",
         left,
         run({30, 12, 13, 31, 14, 32}, 101),
         std::nullopt,
         {10, 11, 12, 13, 31, 14, 32}},
        {"nothing in common: cut at the midpoint",
         left,
         run({40, 41, 42, 43, 44, 45}, 104),
         std::nullopt,
         {10, 11, 12, 13, 42, 43, 44, 45}},
        {"equal ids 1.12 s apart do not match",
         left,
         [] {
             // The leading 40 makes the right list start at 104, before the left one ends at 110;
             // starting at 114, the lists would not overlap and would simply be joined. Each id is
             // then 14 frames from its twin, and the midpoint cut lets 10 to 13 appear twice.
             Tokens right{tok(40, 104)};
             for (const auto& token : run({10, 11, 12, 13, 14, 15}, 114)) right.push_back(token);
             return right;
         }(),
         std::nullopt,
         {10, 11, 12, 13, 10, 11, 12, 13, 14, 15}},
        {"equal ids 0.96 s apart match",
         left,
         [] {
             // Two frames closer, all six ids pair up. The 40 lies before the first anchor, where
             // the left list is used, so it drops out.
             Tokens right{tok(40, 104)};
             for (const auto& token : run({10, 11, 12, 13, 14, 15}, 112)) right.push_back(token);
             return right;
         }(),
         std::nullopt,
         {10, 11, 12, 13, 14, 15}},
        {"case variants do not match without the table",
         run({50, 60, 61}, 100),
         run({51, 70, 71}, 102),
         std::nullopt,
         {50, 60, 70, 71}},
        {"case variants match through the table",
         run({50, 60, 61}, 100),
         run({51, 70, 71}, 102),
         ChunkProcessor::CaseVariantIds{{50, 51}, {51, 51}},
         {50, 70, 71}},
        {"an empty table matches nothing",
         run({50, 60, 61}, 100),
         run({51, 70, 71}, 102),
         ChunkProcessor::CaseVariantIds{},
         {50, 60, 70, 71}},
        // Only the left token at frame 103 ends within the overlap: no
        // anchors are looked for, although both windows hold id 2.
        {"one token on a side: midpoint cut",
         {tok(1, 50), tok(2, 103)},
         {tok(2, 101), tok(3, 104), tok(4, 106)},
         std::nullopt,
         {1, 3, 4}},
    };
    for (const Case& c : cases) {
        // A match through the table does not rewrite ids: 50 and 51 both map to 51, yet the merged
        // list holds the left window's 50.
        EXPECT_EQ(idsOf(processor.mergeChunks(c.left, c.right, std::nullopt, c.caseVariants, std::nullopt)), c.merged)
            << c.name;
    }
}

TEST_F(ChunkProcessorSeamMerge, AnchorsKeepTheLeftTokenAndItsTimingWithoutASeam) {
    // Confidence and duration differ between the sides to show each token's origin: 1 and 2 must
    // keep 0.5 and 3 although the right window is more confident.
    const Tokens left = {tok(1, 100, 0.5f, 3), tok(2, 102, 0.5f, 3), tok(3, 104, 0.5f, 3)};
    const Tokens right = {tok(1, 101, 0.8f, 4), tok(2, 103, 0.8f, 4), tok(4, 105, 0.8f, 4)};
    EXPECT_EQ(processor.mergeChunks(left, right, std::nullopt, std::nullopt, std::nullopt),
              (Tokens{left[0], left[1], right[2]}));
}

TEST_F(ChunkProcessorSeamMerge, SeamTimingPrefersTheWindowThatSawTheTokenWithMoreContext) {
    struct Case {
        std::int64_t rightDepth; // frames after the right window's decode start
        std::int64_t leftDepth;  // frames before the left window's end
        bool leftTiming;
    };
    // Ties go to the left window (5/5 and 0/0). The right one wins when its depth is greater
    // (5/4), but also at 6/10, where the left is deeper, so the choice is more than a comparison
    // of the two depths.
    const std::vector<Case> cases = {{3, 10, true}, {6, 10, false}, {5, 4, false}, {5, 5, true}, {0, 0, true}};
    constexpr std::int64_t decodeStart = 150;
    constexpr std::int64_t leftFrame = 155;
    for (const Case& c : cases) {
        const std::int64_t rightFrame = decodeStart + c.rightDepth;
        // Turns the depths into frame ranges: for 3/10 the left window ends at 165, 10 frames
        // after its token at 155, and the right token lies at 153, 3 frames after 150.
        const SeamWindows seam{Frames{0, leftFrame + c.leftDepth}, Frames{decodeStart, 400}};
        const Tokens left = {tok(1, leftFrame - 2, 0.5f, 1), tok(2, leftFrame, 0.5f, 1), tok(9, leftFrame + 4)};
        const Tokens right = {tok(1, rightFrame - 2, 0.8f, 2), tok(2, rightFrame, 0.8f, 2), tok(3, rightFrame + 2)};
        const Tokens merged = processor.mergeChunks(left, right, std::nullopt, std::nullopt, seam);
        // A fatal check, because merged[1] below is meaningful only if the list holds token 2
        // there.
        ASSERT_EQ(idsOf(merged), (Ids{1, 2, 3})) << c.rightDepth << "/" << c.leftDepth;
        // When the right timing wins, just the frame and the duration change; the id and the
        // confidence of 0.5 remain those of the left token.
        const DecodedToken expected = c.leftTiming ? tok(2, leftFrame, 0.5f, 1) : tok(2, rightFrame, 0.5f, 2);
        EXPECT_EQ(merged[1], expected) << c.rightDepth << "/" << c.leftDepth;
    }
}

TEST_F(ChunkProcessorSeamMerge, GapsBetweenAnchorsComeFromTheLongerSideLeftOnTies) {
    struct Case {
        Ids leftIds;
        Ids rightIds;
        Ids merged;
    };
    // Length decides between anchors, not after the last one: there the right window's 3 is used
    // although the left tail, such as 8 9, is longer.
    const std::vector<Case> cases = {
        {{1, 5, 6, 2, 8, 9}, {1, 7, 4, 2, 3}, {1, 5, 6, 2, 3}},  // 2 against 2
        {{1, 5, 2, 8, 9, 10}, {1, 7, 6, 2, 3}, {1, 7, 6, 2, 3}}, // 1 against 2
        {{1, 5, 6, 2, 8, 9}, {1, 7, 2, 3}, {1, 5, 6, 2, 3}},     // 2 against 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(idsOf(processor.mergeChunks(run(c.leftIds, 100), run(c.rightIds, 100), std::nullopt, std::nullopt,
                                              std::nullopt)),
                  c.merged);
    }
}

TEST_F(ChunkProcessorSeamMerge, WithASeamGapTokensMoveWithTheirAnchorsAndStayBetweenThem) {
    // Token 8 at 106 stands before token 2 at 104, so shifting alone would carry it past its
    // anchor: 106 + 3 = 109, while 2 moves to 107.
    const Tokens left = {tok(1, 100), tok(7, 101), tok(8, 106), tok(2, 104), tok(20, 106), tok(21, 107)};
    const Tokens right = {tok(1, 103), tok(9, 105), tok(2, 107), tok(3, 109)};
    const SeamWindows seam{Frames{0, 200}, Frames{90, 300}}; // the right timing wins
    const Tokens merged = processor.mergeChunks(left, right, std::nullopt, std::nullopt, seam);
    // Shifted by the first anchor's move of 3 frames, then held below the
    // second anchor.
    std::vector<std::int64_t> frames;
    for (const DecodedToken& token : merged) frames.push_back(token.timestamp);
    EXPECT_EQ(idsOf(merged), (Ids{1, 7, 8, 2, 3}));
    // Token 7 goes from 101 to 104. Token 8 is capped at 107, the second anchor's own frame: equal
    // frames are allowed, a step back is not.
    EXPECT_EQ(frames, (std::vector<std::int64_t>{103, 104, 107, 107, 109}));
}

// Adds the set that tells the merge where words begin. An id missing from it, such as 3, 4 or 8,
// counts as continuing the word before it.
class ChunkProcessorSeamMergeWithWords : public ChunkProcessorSeamMerge {
protected:
    // 1 ▁good, 2 ▁mor, 3 ning, 4 nings, 5 ▁all, 6 ",", 8 ly: the ids of word
    // starts and punctuation are splice-safe.
    const IdSet safe{1, 2, 5, 6};
};

TEST_F(ChunkProcessorSeamMergeWithWords, AWordContinuedAfterTheLastAnchorIsTakenWholeFromTheRightWindow) {
    const Tokens left = {tok(1, 100, 0.5f), tok(2, 102, 0.5f), tok(3, 104, 0.5f)};
    const Tokens right = {tok(1, 101, 0.8f), tok(2, 103, 0.8f), tok(4, 105, 0.8f), tok(5, 107, 0.8f)};
    // The last anchor, 2, is in the middle of a word that the right window continues with 4. The
    // ids are 1 2 4 5 with or without the word rule, so only whole tokens show that 2 now comes
    // from the right, at frame 103 with confidence 0.8.
    EXPECT_EQ(processor.mergeChunks(left, right, safe, std::nullopt, std::nullopt),
              (Tokens{left[0], right[1], right[2], right[3]}));
    // Without word information the right window simply continues after the
    // anchor.
    EXPECT_EQ(processor.mergeChunks(left, right, std::nullopt, std::nullopt, std::nullopt),
              (Tokens{left[0], left[1], right[2], right[3]}));
}

TEST_F(ChunkProcessorSeamMergeWithWords, AWordWhoseStartIsNotInTheRightWindowEndsOnTheLeftSide) {
    // Both windows begin inside a word ("ning ly"), so neither shows its start.
    const Tokens left = {tok(3, 100), tok(8, 102), tok(5, 104)};
    // After the last anchor, 8, comes 4, which continues a word, and no splice-safe id stands
    // before it in this list. The word therefore cannot be taken whole from here: 4 is skipped and
    // the output resumes at 5.
    const Tokens right = {tok(3, 101), tok(8, 103), tok(4, 105), tok(5, 107)};
    EXPECT_EQ(processor.mergeChunks(left, right, safe, std::nullopt, std::nullopt),
              (Tokens{left[0], left[1], right[3]}));
}

TEST_F(ChunkProcessorSeamMergeWithWords, AMidpointCutKeepsTheOpenWordAndStartsAtTheNextWord) {
    // Left: ▁to day ▁we ▁go ing; right: ▁x yz ▁then, nothing in common.
    const IdSet words{10, 12, 13, 20, 22};
    // The cut falls between frames 106 and 107. Token 14 at 108 lies past it but finishes the word
    // begun by 13, so it stays; 21 at 107 continues a word whose start was cut away, so the right
    // side begins at 22.
    const Tokens left = run({10, 11, 12, 13, 14}, 100);
    const Tokens right = {tok(20, 104), tok(21, 107), tok(22, 109)};
    EXPECT_EQ(idsOf(processor.mergeChunks(left, right, words, std::nullopt, std::nullopt)),
              (Ids{10, 11, 12, 13, 14, 22}));
    EXPECT_EQ(idsOf(processor.mergeChunks(left, right, std::nullopt, std::nullopt, std::nullopt)),
              (Ids{10, 11, 12, 13, 21, 22}));
}

TEST(ChunkProcessorMonotonicTimestamps, RaisesEachTimestampToItsPredecessor) {
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps({tok(1, 5), tok(2, 7), tok(3, 6), tok(4, 9)}),
              (Tokens{tok(1, 5), tok(2, 7), tok(3, 7), tok(4, 9)}));
    // The third token is measured against the raised 9, not the original 3; comparing with the
    // input frames would leave it at 3 and the list out of order.
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps({tok(1, 9), tok(2, 3), tok(3, 1)}),
              (Tokens{tok(1, 9), tok(2, 9), tok(3, 9)}));
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps({tok(1, 5)}), (Tokens{tok(1, 5)}));
    EXPECT_TRUE(ChunkProcessor::enforceMonotonicTimestamps({}).empty());
}

} // namespace
} // namespace korvane
