#include "Korvane/ASR/AsrManager.h"

#include "Korvane/tests/RecognizerTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using korvane::AsrManager;
using korvane::AsrModelVersion;
using Pieces = std::vector<std::string>;
using FrameList = std::vector<std::int64_t>;
using Seam = AsrManager::SeamReconciliation;

namespace {

using korvane::testing::sentencepiece::mark;

std::string marked(const std::string& text) {
    return mark + text;
}

} // namespace

TEST(AsrManagerWordPiecesTest, PunctuationPiecesNeedACoreOfPunctuationOnly) {
    struct Case {
        std::string piece;
        bool punctuation;
    };
    for (const Case& test : {Case{mark, false}, Case{marked(","), true}, Case{marked("$"), false}, Case{"...", true},
                             Case{" \xE3\x80\x82 ", true}, Case{marked("a,"), false}, Case{"", false}}) {
        EXPECT_EQ(AsrManager::isPunctuationPiece(test.piece), test.punctuation) << test.piece;
    }
}

TEST(AsrManagerWordPiecesTest, AMarkedJoinerStartsAWordOnlyBeforeTheWordsOwnText) {
    struct Case {
        Pieces pieces;
        bool starts;
    };
    for (const Case& test : {Case{{marked("'"), "s"}, true}, Case{{marked("-"), marked("x")}, false},
                             Case{{marked(",")}, false}, Case{{marked("'")}, false}, Case{{marked("'"), ","}, false},
                             Case{{" the"}, true}, Case{{"the"}, false}}) {
        EXPECT_EQ(AsrManager::startsWordPiece(test.pieces, 0), test.starts) << test.pieces[0];
    }
}

TEST(AsrManagerWordPiecesTest, AWordRunsOverContinuationsAndJoinedPieces) {
    struct Case {
        Pieces pieces;
        std::int64_t extent;
    };
    for (const Case& test :
         {Case{{marked("rock"), "'", "n", marked("roll")}, 3}, Case{{marked("a"), ",", "b"}, 1},
          Case{{marked("don"), "\xE2\x80\x99", "t"}, 3}, Case{{marked("well"), "-"}, 1},
          Case{{marked("hel"), "lo", "", marked("x")}, 3}}) {
        EXPECT_EQ(AsrManager::wordExtent(test.pieces, 0), test.extent) << test.pieces[0];
    }
}

TEST(AsrManagerWordPiecesTest, AWordCoreIsLowerCaseWithAStraightApostropheAndNoOuterPunctuation) {
    EXPECT_EQ(AsrManager::wordCore(Pieces{marked("Don"), "\xE2\x80\x99", "t", "!"}), "don't");
    EXPECT_EQ(AsrManager::wordCore(Pieces{marked("...")}), "");
    EXPECT_EQ(AsrManager::wordCore(Pieces{marked("\xC2\xBF" "Qu\xC3\x89"), "?"}), "qu\xC3\xA9");
    EXPECT_EQ(AsrManager::wordCore(Pieces{}), "");
}

TEST(AsrManagerWordPiecesTest, WordsListCoresFramesAndStartsUpToTheLimit) {
    const Pieces pieces{"ing", marked("Rock"), "'", "n", marked("roll"), marked(","), marked("on")};
    const FrameList frames{1, 2, 3, 4, 5, 6, 7};
    const std::vector<AsrManager::WordEntry> all = AsrManager::words(pieces, frames, 100);
    const std::vector<AsrManager::WordEntry> expected{{"rock'n", 2, 1}, {"roll", 5, 4}, {"on", 7, 6}};
    EXPECT_EQ(all, expected);
    // The limit cuts a word short; fewer frames than pieces limit too.
    EXPECT_EQ(AsrManager::words(pieces, frames, 3), (std::vector<AsrManager::WordEntry>{{"rock", 2, 1}}));
    EXPECT_EQ(AsrManager::words(pieces, FrameList{1, 2, 3, 4}, 100),
              (std::vector<AsrManager::WordEntry>{{"rock'n", 2, 1}}));
}

TEST(AsrManagerWordPiecesTest, SpellingsAgreeByPrefixOrByFewEdits) {
    struct Case {
        std::string first;
        std::string second;
        bool agree;
    };
    for (const Case& test : {Case{"cat", "cats", true}, Case{"colour", "color", true}, Case{"a", "b", false},
                             Case{"ab", "abc", true}, Case{"a", "ab", true}, Case{"abcd", "wxyz", false},
                             Case{"", "a", false}, Case{"ab", "", false}, Case{"abcd", "abxy", true},
                             Case{"abcde", "abxyz", false}}) {
        EXPECT_EQ(AsrManager::spellingsAgree(test.first, test.second), test.agree)
            << test.first << " / " << test.second;
    }
}

TEST(AsrManagerWordPiecesTest, WordStartsAndOpeningsOfPieceLists) {
    EXPECT_EQ(AsrManager::trailingWordStartIndex(Pieces{marked("hello"), marked("wor"), "ld"}), 1);
    EXPECT_EQ(AsrManager::trailingWordStartIndex(Pieces{marked("hello"), "wor"}), std::nullopt);
    EXPECT_EQ(AsrManager::trailingWordStartIndex(Pieces{"a", "b"}), std::nullopt);
    EXPECT_EQ(AsrManager::trailingWordStartIndex(Pieces{marked("a"), marked(".")}), 1);

    EXPECT_EQ(AsrManager::firstWordPieces(Pieces{"lo", marked("rock"), "'", "n", marked("roll")}),
              (Pieces{marked("rock"), "'", "n"}));
    EXPECT_EQ(AsrManager::firstWordPieces(Pieces{"lo", ","}), Pieces{});

    EXPECT_TRUE(AsrManager::opensMidWord(Pieces{"<unk>", "ing", marked("the")}, AsrModelVersion::v3));
    EXPECT_FALSE(AsrManager::opensMidWord(Pieces{"", marked("the")}, AsrModelVersion::v3));
    EXPECT_FALSE(AsrManager::opensMidWord(Pieces{"ing"}, AsrModelVersion::tdtJa));
    EXPECT_FALSE(AsrManager::opensMidWord(Pieces{}, std::nullopt));
}

TEST(AsrManagerWordPiecesTest, StableTokensEndAtTheLastWordStartOrTwelveFramesBeforeTheNewestForJapanese) {
    const Pieces four{"a", "b", "c", "d"};
    EXPECT_EQ(AsrManager::stableTokenCount(four, FrameList{0, 5, 20, 30}, AsrModelVersion::tdtJa), 2);
    EXPECT_EQ(AsrManager::stableTokenCount(Pieces{"a", "b"}, FrameList{25, 30}, AsrModelVersion::tdtJa), 0);
    EXPECT_EQ(AsrManager::stableTokenCount(four, FrameList{0, 5, 20}, AsrModelVersion::tdtJa), 0);
    EXPECT_EQ(AsrManager::stableTokenCount(Pieces{}, FrameList{}, AsrModelVersion::tdtJa), 0);

    const Pieces words{marked("hello"), marked("wor"), "ld"};
    EXPECT_EQ(AsrManager::stableTokenCount(words, FrameList{}, AsrModelVersion::v3), 1);
    EXPECT_EQ(AsrManager::stableTokenCount(words, FrameList{}, std::nullopt), 1);
    EXPECT_EQ(AsrManager::stableTokenCount(Pieces{marked("hello"), "wor"}, FrameList{}, AsrModelVersion::v2), 0);
}

TEST(AsrManagerWordPiecesTest, AJitterCopyRepeatsTheLastKeptTokenFromTenFramesBeforeToFiveAfter) {
    const FrameList kept{7, 9};
    const FrameList keptFrames{80, 100};
    struct Case {
        std::int64_t token;
        std::int64_t frame;
        bool copy;
    };
    for (const Case& test : {Case{9, 90, true}, Case{9, 89, false}, Case{9, 105, true}, Case{9, 106, false},
                             Case{9, 100, true}, Case{7, 100, false}}) {
        EXPECT_EQ(AsrManager::isUnspacedJitterCopy(kept, keptFrames, test.token, test.frame, 5, 10), test.copy)
            << test.token << " at " << test.frame;
    }
    EXPECT_FALSE(AsrManager::isUnspacedJitterCopy(FrameList{}, FrameList{}, 9, 100, 5, 10));
    EXPECT_FALSE(AsrManager::isUnspacedJitterCopy(kept, FrameList{100}, 9, 100, 5, 10));
}

namespace {

// One side of a seam: token ids with their pieces and absolute frames.
struct Side {
    FrameList tokens;
    Pieces pieces;
    FrameList frames;
};

Side side(const std::vector<std::pair<std::string, std::int64_t>>& entries, std::int64_t firstId) {
    Side made;
    for (const auto& [piece, frame] : entries) {
        made.tokens.push_back(firstId++);
        made.pieces.push_back(piece);
        made.frames.push_back(frame);
    }
    return made;
}

// Tokens with the same piece get the same id on both sides.
Side sameIds(Side current, const Side& previous) {
    for (std::size_t i = 0; i < current.pieces.size(); ++i) {
        for (std::size_t j = 0; j < previous.pieces.size(); ++j)
            if (previous.pieces[j] == current.pieces[i]) current.tokens[i] = previous.tokens[j];
    }
    return current;
}

Seam reconcile(const Side& previous, std::int64_t cut, const Side& current, std::int64_t floor = 0,
               const Side& suppressed = {}) {
    return AsrManager::reconcileFinalWindowSeam(previous.tokens, previous.frames, cut, current.tokens, current.frames,
                                                current.pieces, previous.pieces, suppressed.pieces, suppressed.frames,
                                                floor, 5, 10);
}

} // namespace

TEST(AsrManagerWordPiecesTest, SeamReconciliationChangesNothingWhenItsInputDoesNotFit) {
    const Side previous = side({{marked("the"), 10}, {marked("cat"), 20}, {marked("sat"), 30}}, 1);
    const Side current = side({{marked("mat"), 40}}, 10);
    EXPECT_EQ(reconcile(previous, 0, current), (Seam{0, 0}));
    EXPECT_EQ(reconcile(previous, 3, current), (Seam{0, 0}));
    EXPECT_EQ(reconcile(previous, 2, Side{}), (Seam{0, 0}));

    Side shortFrames = previous;
    shortFrames.frames.pop_back();
    EXPECT_EQ(reconcile(shortFrames, 2, current), (Seam{0, 0}));
    Side shortPieces = current;
    shortPieces.pieces.clear();
    EXPECT_EQ(reconcile(previous, 2, shortPieces), (Seam{0, 0}));
}

TEST(AsrManagerWordPiecesTest, AWindowThatOnlyRepeatsStableWordsIsDroppedWhole) {
    const Side previous =
        side({{marked("the"), 10}, {marked("cat"), 20}, {marked("sat"), 30}, {marked("on"), 40}}, 1);
    const Side current = sameIds(side({{marked("the"), 11}, {marked("cat"), 21}}, 10), previous);
    EXPECT_EQ(reconcile(previous, 3, current), (Seam{0, 2}));
}

TEST(AsrManagerWordPiecesTest, TheOldTailGoesWhenTheWindowDecodesItAgainAsALongerWord) {
    const Side previous = side({{marked("hello"), 10}, {marked("wor"), 20}}, 1);
    const Side current = side({{marked("world"), 21}, {marked("again"), 30}}, 10);
    EXPECT_EQ(reconcile(previous, 1, current), (Seam{1, 0}));

    // Starting more than 5 frames after the last old frame, the new word
    // is not taken for the tail decoded again.
    const Side late = side({{marked("world"), 26}, {marked("again"), 30}}, 10);
    EXPECT_EQ(reconcile(previous, 1, late), (Seam{0, 0}));
    // A window that does not reach past the old tail keeps it.
    const Side shortWindow = side({{marked("world"), 21}, {marked("x"), 24}}, 10);
    EXPECT_EQ(reconcile(previous, 1, shortWindow), (Seam{0, 0}));
}

TEST(AsrManagerWordPiecesTest, AnExactRepeatOfTheTailKeepsTheTailAndDropsTheCopy) {
    const Side previous = side({{marked("hello"), 10}, {marked("world"), 20}}, 1);
    const Side current = sameIds(side({{marked("world"), 22}, {marked("again"), 35}}, 10), previous);
    EXPECT_EQ(reconcile(previous, 1, current), (Seam{0, 1}));

    // Punctuation after the copy goes with it when the old tail ended in
    // punctuation too.
    const Side punctuated = side({{marked("hello"), 10}, {marked("world"), 20}, {".", 21}}, 1);
    const Side copy = side({{marked("world"), 22}, {".", 23}, {marked("again"), 35}}, 10);
    EXPECT_EQ(reconcile(punctuated, 1, copy), (Seam{0, 2}));
}

TEST(AsrManagerWordPiecesTest, AWindowOpeningInsideAWordDropsAtLeastItsOpeningFragment) {
    const Side previous = side({{marked("hello"), 10}, {marked("wor"), 20}}, 1);
    const Side current = side({{"ld", 21}, {"s", 22}, {marked("again"), 40}}, 10);
    const Seam seam = reconcile(previous, 1, current);
    EXPECT_GE(seam.droppedCurrent, 2);
}

TEST(AsrManagerWordPiecesTest, AReSpelledStableWordMovesTheCutBackUnlessBelowTheFloor) {
    const Side previous =
        side({{marked("i"), 5}, {marked("colour"), 10}, {marked("is"), 20}, {marked("re"), 30}}, 1);
    const Side current = sameIds(
        side({{marked("color"), 11}, {marked("is"), 21}, {marked("red"), 31}, {marked("today"), 50}}, 10), previous);
    // "is" lines up with the stable "is", so "color" re-spells "colour".
    EXPECT_EQ(reconcile(previous, 3, current), (Seam{3, 0}));
    // Below the floor the stable word stays; "is" is then a repeat and the
    // tail "re" is decoded again as "red".
    EXPECT_EQ(reconcile(previous, 3, current, 2), (Seam{1, 2}));
}

TEST(AsrManagerWordPiecesTest, ANearbyWordSpelledAlikeIsReplacedWhenNothingAlignsAfterIt) {
    const Side previous = side({{marked("a"), 2}, {marked("colour"), 10}, {marked("x"), 30}}, 1);
    const Side current = side({{marked("color"), 12}, {marked("today"), 50}}, 10);
    EXPECT_EQ(reconcile(previous, 2, current), (Seam{2, 0}));
    // Too far from the stable word, it replaces only the old tail, which
    // the window decoded again in its own way.
    const Side far = side({{marked("color"), 16}, {marked("today"), 50}}, 10);
    EXPECT_EQ(reconcile(previous, 2, far), (Seam{1, 0}));
}
