/*
 * Checks the text work between decoded windows: applying vocabulary replacements, shifting frame
 * numbers, joining a word cut by a window boundary, and moving text from the volatile to the
 * confirmed transcript. The SlidingWindowTextAssembly functions are tested through tables of
 * inputs and results. SlidingWindowTranscripts holds the two transcripts as state, so its tests
 * set or build them up step by step and then check both. The last test reads the log lines that
 * explain each decision, and is skipped where the journal cannot be captured.
 */
#include "Korvane/Streaming/SlidingWindowTextAssembly.h"
#include "Korvane/Streaming/SlidingWindowTranscripts.h"
#include "platform/log/testing/JournalCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using korvane::SlidingWindowTextAssembly;
using korvane::SlidingWindowTranscripts;
using RescoringResult = korvane::VocabularyRescorer::RescoringResult;
using platform::log::testing::captureJournal;

namespace {

// The scores and the reason are the same in every case, so the cases differ only in their words
// and in the shouldReplace flag.
RescoringResult replacing(std::string original, std::optional<std::string> replacement, bool shouldReplace = true) {
    return RescoringResult{std::move(original), -3.0f, std::move(replacement), -1.0f, shouldReplace, "test"};
}

std::vector<std::string> messagesOf(const platform::log::testing::JournalCapture& capture) {
    std::vector<std::string> messages;
    for (auto entry : capture.entries)
        if (entry["LOG_CATEGORY"] == "SlidingWindowASR") messages.push_back(entry["MESSAGE"]);
    return messages;
}

TEST(SlidingWindowTextAssemblyTest, RenderingReplacesTheLastExactOccurrence) {
    struct Case {
        std::string text;
        std::vector<RescoringResult> replacements;
        std::string rendered;
    };
    // Text is split into words and joined again with single spaces, which is why a double space
    // matches and "a  b " becomes "a b". In the last case the first replacement turns the final
    // kate into Cate; the second then finds kate only at the front, which gives "Kait and Cate".
    for (const Case& c : std::vector<Case>{
             {"we visited new  york yesterday", {replacing("new york", "New York")}, "we visited New York yesterday"},
             {"new york or new york", {replacing("new york", "New York")}, "new york or New York"},
             {"a  b ", {}, "a b"},
             // Exact words only: case and punctuation count.
             {"the net result", {replacing("Net", "NET")}, "the net result"},
             {"the net, result", {replacing("net", "NET")}, "the net, result"},
             // Not applied, empty, or longer than the text: skipped.
             {"the net", {replacing("net", "NET", false)}, "the net"},
             {"the net", {replacing("net", ""), replacing("net", std::nullopt)}, "the net"},
             {"net", {replacing("the net", "NET")}, "net"},
             {"the net", {replacing("  ", "NET")}, "the net"},
             // Later replacements see the earlier ones' words.
             {"kate and kate", {replacing("kate", "Cate"), replacing("kate", "Kait")}, "Kait and Cate"},
         }) {
        EXPECT_EQ(SlidingWindowTextAssembly::renderingReplacements(c.text, c.replacements), c.rendered) << c.text;
    }
}

TEST(SlidingWindowTextAssemblyTest, RenderedLastWord) {
    struct Case {
        std::string raw;
        std::string rendered;
        std::vector<RescoringResult> replacements;
        std::optional<std::string> lastWord;
    };
    // The last raw word is looked up among the replacements, and the latest match supplies the
    // result. If that match has no replacement or is not to be applied, the last word of the
    // rendered text is used, as with Nett. An empty raw or rendered text gives no word at all.
    for (const Case& c : std::vector<Case>{
             // Compared in lower case without surrounding punctuation.
             {"the net,", "the net,", {replacing("Net", "NET")}, "NET"},
             {"the net", "the net", {replacing("net", "Nett"), replacing("net", "NET")}, "NET"},
             // The latest matching rescoring decides, even without a usable
             // replacement.
             {"the net", "the Nett", {replacing("net", "NET"), replacing("net", std::nullopt)}, "Nett"},
             {"the net", "the Nett", {replacing("net", "NET", false)}, "Nett"},
             {"the net", "", {}, std::nullopt},
             {"", "words here", {replacing("net", "NET")}, std::nullopt},
         }) {
        EXPECT_EQ(SlidingWindowTextAssembly::renderedLastWord(c.raw, c.rendered, c.replacements), c.lastWord) << c.raw;
    }
}

TEST(SlidingWindowTextAssemblyTest, GlobalFrameOffsetTruncatesTowardZero) {
    struct Case {
        std::int64_t start;
        std::vector<std::int64_t> frames;
    };
    // One frame is 1280 samples, 80 ms at 16 kHz. A start of 176000 is 137.5 frames in and shifts
    // 0 and 5 to 137 and 142. A start of -1279 shifts by 0, where rounding down would shift by -1.
    for (const Case& c : std::vector<Case>{
             {1279, {0, 5}},
             {-1279, {0, 5}},
             {176000, {137, 142}},
             {-2560, {-2, 3}},
         }) {
        EXPECT_EQ(SlidingWindowTextAssembly::applyGlobalFrameOffset({0, 5}, c.start), c.frames) << c.start;
    }
    EXPECT_TRUE(SlidingWindowTextAssembly::applyGlobalFrameOffset({}, 176000).empty());
}

// The separator is added only between two texts that both have content, so no stray space appears
// at either end.
TEST(SlidingWindowTextAssemblyTest, AppendingVolatileSkipsEmptySides) {
    EXPECT_EQ(SlidingWindowTextAssembly::appendingVolatile("", "x", " "), "x");
    EXPECT_EQ(SlidingWindowTextAssembly::appendingVolatile("a", "", " "), "a");
    EXPECT_EQ(SlidingWindowTextAssembly::appendingVolatile("a", "b", " "), "a b");
    EXPECT_EQ(SlidingWindowTextAssembly::appendingVolatile("a", "b", ""), "ab");
}

TEST(SlidingWindowTextAssemblyTest, JoiningMidWordStart) {
    struct Case {
        std::string previous, windowText, rawWindowText, previousRawWord;
        std::string joined, rest;
    };
    // The result is the previous text with the cut word completed, then what remains of the
    // window. In the first case nised, is glued to synchro and only then is left over. When the
    // last word no longer matches the raw one, as with Synchronex, the letters nised are dropped
    // because the term already stands for the whole word. The remainder keeps its inner spacing,
    // as in "and  then".
    for (const Case& c : std::vector<Case>{
             {"we synchro", "nised, then", "nised, then", "synchro", "we synchronised,", "then"},
             // The raw word was rendered as a vocabulary term: only its
             // punctuation is carried over.
             {"the Synchronex", "nised, then", "nised, then", "synchro", "the Synchronex,", "then"},
             {"the Synchronex", "nised then", "nised then", "synchro", "the Synchronex", "then"},
             // Compared in lower case without punctuation or symbols.
             {"we \"Synchro", "nised", "nised", "synchro", "we \"Synchronised", ""},
             {"we went", ", and  then", ", and  then", "went", "we went,", "and  then"},
             // The window's first word was replaced: a word of its own.
             {"we synchro", "Nised then", "nised then", "synchro", "we synchro", "Nised then"},
             {"we synchro", "   ", "   ", "synchro", "we synchro", "   "},
             {"", "nised then", "nised then", "", "nised", "then"},
         }) {
        const auto [joined, rest] = SlidingWindowTextAssembly::joiningMidWordStart(c.previous, c.windowText,
                                                                                   c.rawWindowText, c.previousRawWord);
        EXPECT_EQ(joined, c.joined) << c.previous << " + " << c.windowText;
        EXPECT_EQ(rest, c.rest) << c.previous << " + " << c.windowText;
    }
}

TEST(SlidingWindowTranscriptsTest, MidWordJoinGoesToTheLatestTranscript) {
    SlidingWindowTranscripts transcripts(10.0);
    // With both transcripts empty the window comes back whole. The helper alone would have moved
    // its first word into the empty previous text.
    EXPECT_EQ(transcripts.joinMidWordWindow("nised, then", "nised, then", "synchro"), "nised, then");
    EXPECT_EQ(transcripts.confirmedTranscript, "");

    transcripts.confirmedTranscript = "we synchro";
    // No volatile text exists yet, so the word is completed at the end of the confirmed
    // transcript.
    EXPECT_EQ(transcripts.joinMidWordWindow("nised, then", "nised, then", "synchro"), "then");
    EXPECT_EQ(transcripts.confirmedTranscript, "we synchronised,");

    transcripts.volatileTranscript = "and re";
    // Volatile text is the later of the two, so it takes the join and the confirmed transcript
    // stays as it is. The whole window was one word fragment, which leaves nothing to return.
    EXPECT_EQ(transcripts.joinMidWordWindow("ran", "ran", "re"), "");
    EXPECT_EQ(transcripts.volatileTranscript, "and reran");
    EXPECT_EQ(transcripts.confirmedTranscript, "we synchronised,");
}

TEST(SlidingWindowTranscriptsTest, ConfirmingPromotesTheEarlierVolatileText) {
    korvane::ASRResult result;
    result.confidence = 0.9f;
    struct Case {
        std::string confirmed, volatileText, text, separator;
        bool confirm;
        std::string confirmedAfter, volatileAfter;
    };
    // Confirming moves the earlier volatile text to the confirmed transcript and makes the new
    // text volatile; a window is thus never confirmed by its own update. Without confirmation the
    // new text is appended to the volatile one. The separator goes into whichever join takes
    // place, and only between texts that are not empty.
    for (const Case& c : std::vector<Case>{
             {"x", "", "new", " ", true, "x", "new"},
             {"x", "ab", "new", "", true, "xab", "new"},
             {"", "ab", "new", " ", true, "ab", "new"},
             {"x", "ab", "new", " ", true, "x ab", "new"},
             {"x", "ab", "new", " ", false, "x", "ab new"},
             {"x", "", "new", " ", false, "x", "new"},
             {"x", "ab", "", " ", false, "x", "ab"},
         }) {
        SlidingWindowTranscripts transcripts(10.0);
        transcripts.confirmedTranscript = c.confirmed;
        transcripts.volatileTranscript = c.volatileText;
        // The confirm argument alone decides: 16000 samples are just 1 s of context against the 10
        // s given to the constructor, yet the confirming cases still promote.
        transcripts.updateTranscriptionState(result, c.text, c.confirm, c.separator, 16000);
        EXPECT_EQ(transcripts.confirmedTranscript, c.confirmedAfter) << c.confirmed << " | " << c.volatileText;
        EXPECT_EQ(transcripts.volatileTranscript, c.volatileAfter) << c.confirmed << " | " << c.volatileText;
    }
}

TEST(SlidingWindowTranscriptsTest, UpdatesLogTheirDecision) {
    const auto capture = captureJournal([] {
        SlidingWindowTranscripts transcripts(10.0);
        korvane::ASRResult result;
        result.confidence = 0.91f;
        transcripts.updateTranscriptionState(result, "one", true, " ", 208000);
        result.confidence = 0.4f;
        transcripts.updateTranscriptionState(result, "two", false, " ", 160000);
        // 159999 samples are one short of 10 s. The context is printed as 10.00s after rounding,
        // but the comparison uses the unrounded value, so the reason given is insufficient
        // context, although the confidence is as low as in the update before, where exactly 10 s
        // was enough.
        transcripts.updateTranscriptionState(result, "three", false, " ", 159999);
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(messagesOf(*capture), (std::vector<std::string>{
                                        "CONFIRMED (0.91, 13.00s context): promoted to confirmed; new volatile 'one'",
                                        "VOLATILE (0.4): low confidence - updated volatile 'two'",
                                        "VOLATILE (0.4): insufficient context (10.00s) - updated volatile 'three'",
                                    }));
}

} // namespace
