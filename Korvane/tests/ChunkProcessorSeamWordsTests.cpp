/*
 * Checks the word-level steps around a seam: classifying vocabulary pieces, removing a word
 * repeated in another case, and choosing the words that fill a gap. From a vocabulary come two
 * tables, the ids at which a splice may start and the canonical ids of case variants. neighborWord
 * turns a token position into a comparable word with its frame, and spliceCandidate takes such
 * words as the lead and tail around the gap it fills. Duplicate removal is called on a processor,
 * because the overlap sets its largest gap; the other calls are static. Ids stand for different
 * words from one vocabulary to the next.
 */
#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/tests/RecognizerTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvane {
namespace {

using Tokens = std::vector<DecodedToken>;
using Ids = std::vector<std::int64_t>;
using IdSet = ChunkProcessor::TokenIdSet;
using NeighborWord = ChunkProcessor::NeighborWord;

using testing::sentencepiece::mark;

using testing::tok;

// Varies the overlap alone and takes the sample count from the source, so the two cannot disagree.
// The returned temporary is built directly in the caller's object, so no copy or move of the
// processor is needed.
ChunkProcessor processorWithOverlap(const AudioSampleSource& source, double overlapSeconds) {
    return ChunkProcessor(source, source.sampleCount(), AppLogger("ChunkProcessor"), overlapSeconds, 1280, 0);
}

TEST(ChunkProcessorSeamWords, SpliceSafePiecesBeginAWordOrHoldNothingButPunctuationAndSymbols) {
    // A leading mark or space starts a word, and the mark alone (4) counts too. Without one, a
    // piece qualifies only if it holds nothing but punctuation or symbols: "," does, "x," does not
    // because of its letter, and the empty piece 6 does not either.
    const TokenVocabulary vocabulary = {
        {1, mark + "word"}, {2, " space"},
        {3, ","},           {4, mark},
        {5, "cont"},        {6, ""},
        {7, mark + "..."},  {8, "$"},
        {9, "x,"},          {10, mark + "\u0301x"}, // the mark carries an accent: no word start
        {11, "\u00BF"},     {12, "\u3002"},
    };
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds(vocabulary), (IdSet{1, 2, 3, 4, 7, 8, 11, 12}));
    // A vocabulary without any safe piece gives a set that is present but empty, while an empty
    // vocabulary gives no set at all. Callers must keep the two apart: in spliceCandidate an empty
    // set starts no word, whereas a missing one makes every token a word.
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({{1, "cont"}}), IdSet{});
    EXPECT_FALSE(ChunkProcessor::spliceSafeTokenIds({}));
}

TEST(ChunkProcessorSeamWords, CaseVariantsMapToTheLowerCaseVariantOrTheSmallestId) {
    const TokenVocabulary vocabulary = {
        {1, mark + "The"},       {2, mark + "the"},        {3, mark + "THE"}, {4, "Ab"}, {5, "AB"}, {6, "x"},
        {7, mark + "Caf\u00E9"}, {8, mark + "cafe\u0301"}, // lower case, decomposed
        {9, mark + "CAF\u00C9"},
    };
    // The lower-case piece wins even with a larger id: 1 and 3 map to 2, and 7 and 9 to 8, whose
    // accent is a separate code point. 4 and 5 have no lower-case form, so the smaller id stands
    // for both. The chosen id maps to itself, which lets both sides of a comparison be looked up
    // alike; 6 has no variant and gets no entry.
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds(vocabulary),
              (ChunkProcessor::CaseVariantIds{{1, 2}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {7, 8}, {8, 8}, {9, 8}}));
    // With no pair of variants the table is absent rather than empty.
    EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({{1, mark + "the"}, {2, "x"}}));
    EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({}));
}

class ChunkProcessorSeamWordCollapse : public ::testing::Test {
protected:
    ArrayAudioSampleSource source{std::vector<float>(16)};
    // Built from source, so it has to follow it in the declaration order. Its 2.0 s of overlap are
    // 25 frames, the largest gap the cases below rely on.
    ChunkProcessor processor = processorWithOverlap(source, 2.0);
    const TokenVocabulary vocabulary = {
        {1, mark + "Hello"},
        {2, mark + "hello"},
        {3, mark + "Paris"},
        {4, "."},
        {5, mark + "paris"},
        {6, mark + "5G"},
        {7, mark + "5g"},
        {8, mark + ","},
        {9, mark + "world"},
        {10, mark + "Hel"},
        {11, "lo"},
        {13, mark + "HELLO"},
        // "Été", "été", and both again decomposed.
        {14, mark + "\u00C9t\u00E9"},
        {15, mark + "\u00E9t\u00E9"},
        {16, mark + "E\u0301te\u0301"},
        {17, mark + "e\u0301te\u0301"},
    };
};

// Two neighbouring words collapse only if they differ in case and lie close enough together.
// Identical words are kept, since a speaker may really say a word twice.
TEST_F(ChunkProcessorSeamWordCollapse, DropsTheCapitalisedOfTwoCaseVariantsCloseTogether) {
    struct Case {
        std::string name;
        Tokens tokens;
        Tokens kept;
    };
    // A piece without a mark joins the word before it, so "." turns "Paris" into the end of a
    // sentence, while the marked "," is a word of its own and separates its neighbours. In the
    // chain, "Hello" goes first as the later of two capitalised forms; "HELLO" must then still be
    // compared with "hello", or it would survive. Ids 17 and 15 spell one word in two encodings,
    // so they count as equal words, not as case variants, and both stay.
    const std::vector<Case> cases = {
        {"capitalised first", {tok(1, 0), tok(2, 10)}, {tok(2, 10)}},
        {"capitalised second", {tok(2, 0), tok(1, 10)}, {tok(2, 0)}},
        {"at the largest gap", {tok(1, 0), tok(2, 25)}, {tok(2, 25)}},
        {"too far apart", {tok(1, 0), tok(2, 30)}, {tok(1, 0), tok(2, 30)}},
        {"the first ends a sentence", {tok(3, 0), tok(4, 1), tok(5, 10)}, {tok(3, 0), tok(4, 1), tok(5, 10)}},
        {"equal words", {tok(2, 0), tok(2, 10)}, {tok(2, 0), tok(2, 10)}},
        {"a core starting with a digit", {tok(6, 0), tok(7, 5)}, {tok(6, 0), tok(7, 5)}},
        {"punctuation in between", {tok(1, 0), tok(8, 5), tok(2, 10)}, {tok(1, 0), tok(8, 5), tok(2, 10)}},
        {"a word of several pieces", {tok(10, 0), tok(11, 1), tok(2, 8)}, {tok(2, 8)}},
        {"neither lower-case: the later goes", {tok(1, 0), tok(13, 5)}, {tok(1, 0)}},
        {"a chain ends on the lower-case one", {tok(13, 0), tok(1, 5), tok(2, 8)}, {tok(2, 8)}},
        {"an unknown id belongs to the word before it", {tok(1, 0), tok(999, 1), tok(2, 5)}, {tok(2, 5)}},
        {"a word not repeated", {tok(9, 0), tok(2, 5)}, {tok(9, 0), tok(2, 5)}},
        {"accented capital", {tok(14, 0), tok(15, 5)}, {tok(15, 5)}},
        {"accented capital, decomposed", {tok(16, 0), tok(15, 5)}, {tok(15, 5)}},
        {"canonically equal words", {tok(17, 0), tok(15, 5)}, {tok(17, 0), tok(15, 5)}},
    };
    for (const Case& c : cases) EXPECT_EQ(processor.collapseSeamWordDuplicates(c.tokens, vocabulary), c.kept) << c.name;
}

TEST_F(ChunkProcessorSeamWordCollapse, LeavesListsAloneWithoutVocabularyOrASecondToken) {
    const Tokens pair = {tok(1, 0), tok(2, 10)};
    // Without a vocabulary the ids cannot be read as words, so even a pair that would otherwise
    // collapse comes back unchanged.
    EXPECT_EQ(processor.collapseSeamWordDuplicates(pair, {}), pair);
    EXPECT_EQ(processor.collapseSeamWordDuplicates({tok(1, 0)}, vocabulary), (Tokens{tok(1, 0)}));
    EXPECT_TRUE(processor.collapseSeamWordDuplicates({}, vocabulary).empty());
}

TEST_F(ChunkProcessorSeamWordCollapse, TheLargestGapIsTheOverlapInFramesRoundedHalfAwayFromZero) {
    // The half frame makes the rounding visible: 1.0 s / 0.08 s = 12.5. Rounding down, or half to
    // even, would give 12 and keep the pair 13 frames apart; the fixture's 2.0 s divide evenly and
    // would not show it.
    const ChunkProcessor oneSecond = processorWithOverlap(source, 1.0); // 12.5 frames: 13
    EXPECT_EQ(oneSecond.collapseSeamWordDuplicates({tok(1, 0), tok(2, 13)}, vocabulary), (Tokens{tok(2, 13)}));
    EXPECT_EQ(oneSecond.collapseSeamWordDuplicates({tok(1, 0), tok(2, 14)}, vocabulary),
              (Tokens{tok(1, 0), tok(2, 14)}));
}

TEST(ChunkProcessorSeamWords, ComparableWordIgnoresMarksPunctuationCaseDiacriticsAndWidth) {
    const TokenVocabulary vocabulary = {
        {1, mark + "Caf\u00E9"}, {2, ","},      {3, mark + "\uFF28\uFF49"}, {4, mark + "New"}, {5, " York"},
        {6, mark + "$5"},        {7, "\u00DF"},
    };
    struct Case {
        Ids ids;
        std::string text;
    };
    // An id outside the vocabulary is written as "#" and its number, so unknown tokens with
    // different ids stay different instead of both vanishing. The space at the start of a word is
    // dropped but the one inside "new york" is kept, and the sharp s becomes "ss".
    const std::vector<Case> cases = {
        {{1, 2}, "cafe"}, {{42}, "#42"}, {{1, 42}, "cafe#42"}, {{3}, "hi"}, {{4, 5}, "new york"},
        {{6}, "5"},       {{7}, "ss"},   {{-3}, "#-3"},        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ChunkProcessor::comparableWord(c.ids, vocabulary), c.text);
}

// The search starts at the given token itself and moves by step past punctuation; from the token
// it stops at, it widens to the whole word. The frame returned is that of the word's first token.
TEST(ChunkProcessorSeamWords, NeighborWordSkipsPunctuationAndReadsTheWholeWord) {
    // ▁to ▁mor ning , ▁all !
    const TokenVocabulary vocabulary = {{1, mark + "to"},  {2, mark + "mor"}, {3, "ning"}, {4, ","},
                                        {5, mark + "all"}, {6, "!"},          {7, "ly"}};
    const IdSet safe{1, 2, 4, 5, 6};
    const Tokens tokens = {tok(1, 10), tok(2, 12), tok(3, 13), tok(4, 14), tok(5, 20), tok(6, 21)};
    struct Case {
        std::string name;
        Tokens tokens;
        std::int64_t position;
        int step;
        std::optional<IdSet> safe;
        NeighborWord word;
    };
    // From the comma at position 3, stepping back lands on "ning" at 13, and the set extends it to
    // "mor" at 12. At the closing "!" there is nothing further on, so with the set the word is
    // read back to "all" at 20, while without it the punctuation alone compares as empty text. If
    // no safe id comes before the anchor, the word starts at the first token of the list.
    const std::vector<Case> cases = {
        {"backwards from a comma", tokens, 3, -1, safe, {"morning", 12}},
        {"without word information only the token", tokens, 3, -1, std::nullopt, {"ning", 13}},
        {"forwards from a comma", tokens, 3, 1, safe, {"all", 20}},
        {"the first word", tokens, 0, -1, safe, {"to", 10}},
        {"punctuation at the end of the list stays the anchor", tokens, 5, 1, safe, {"all", 20}},
        {"punctuation alone", tokens, 5, 1, std::nullopt, {"", 21}},
        {"no word start before the anchor", {tok(3, 5), tok(7, 6)}, 1, -1, safe, {"ningly", 5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChunkProcessor::neighborWord(c.tokens, c.position, c.step, c.safe, vocabulary), c.word) << c.name;

    // Valid positions run from 0 to 5 for these six tokens, so 6 is the first one past the end.
    EXPECT_THROW(ChunkProcessor::neighborWord(tokens, 6, -1, safe, vocabulary), std::out_of_range);
    EXPECT_THROW(ChunkProcessor::neighborWord(tokens, -1, 1, safe, vocabulary), std::out_of_range);
    // The position is valid here, so the step is what gets rejected: with 0 the search could never
    // move off a punctuation token.
    EXPECT_THROW(ChunkProcessor::neighborWord(tokens, 0, 0, safe, vocabulary), std::invalid_argument);
}

TEST(ChunkProcessorSeamWords, ASpliceIsConfidentWhenItsUpperMedianConfidenceReaches70Percent) {
    struct Case {
        std::vector<float> confidences;
        bool confident;
    };
    // Sorted, the first list is 0.2, 0.6, 0.8, 0.9, and the upper of the two middle values, 0.8,
    // decides. For 0.1 and 0.9 it is 0.9, although their average is 0.5. The limit itself passes,
    // which needs a comparison in float: 0.7f is slightly less than 0.7 as a double. An empty
    // splice has no median and is not confident.
    const std::vector<Case> cases = {
        {{0.9f, 0.2f, 0.8f, 0.6f}, true}, {{0.69f}, false}, {{0.7f}, true}, {{0.1f, 0.9f}, true},
        {{0.1f, 0.2f, 0.9f}, false},      {{}, false},
    };
    for (const Case& c : cases) {
        Tokens tokens;
        for (float confidence : c.confidences) tokens.push_back(tok(1, 0, confidence));
        EXPECT_EQ(ChunkProcessor::isConfidentSplice(tokens), c.confident) << c.confidences.size();
    }
}

class ChunkProcessorSpliceCandidate : public ::testing::Test {
protected:
    // ▁to ▁mor ning , ▁all ! ▁we ▁go . ▁home
    const TokenVocabulary vocabulary = {{1, mark + "to"},  {2, mark + "mor"},  {3, "ning"},      {4, ","},
                                        {5, mark + "all"}, {6, "!"},           {7, mark + "we"}, {8, mark + "go"},
                                        {9, "."},          {10, mark + "home"}};
    // Every id except 3, "ning", which can therefore not start a splice.
    const IdSet safe{1, 2, 4, 5, 6, 7, 8, 9, 10};

    // Splits the window into the four parallel lists spliceCandidate takes. Filling them in one
    // loop keeps index i on the same token in each and their lengths equal; the uneven lengths are
    // tried in a test that bypasses this helper.
    Tokens candidate(const Tokens& window, std::int64_t gapStart, std::int64_t gapEnd,
                     const std::optional<NeighborWord>& lead, const NeighborWord& tail,
                     const std::optional<IdSet>& safeIds) const {
        Ids ids;
        std::vector<std::int64_t> frames;
        std::vector<float> confidences;
        std::vector<std::int64_t> durations;
        for (const DecodedToken& token : window) {
            ids.push_back(token.token);
            frames.push_back(token.timestamp);
            confidences.push_back(token.confidence);
            durations.push_back(token.duration);
        }
        return ChunkProcessor::spliceCandidate(ids, frames, confidences, durations, gapStart, gapEnd, lead, tail,
                                               safeIds, vocabulary);
    }
};

TEST_F(ChunkProcessorSpliceCandidate, TakesWholeWordsInsideTheGap) {
    const NeighborWord lead{"to", 98};
    const NeighborWord tail{"home", 131};
    struct Case {
        std::string name;
        Tokens window;
        std::optional<NeighborWord> lead;
        NeighborWord tail;
        std::optional<IdSet> safe;
        Tokens splice;
    };
    // Closeness to the lead or tail word has two levels: at 2 frames (101 against 99) a word goes
    // whatever it says, at 5 frames (104 against 99) only if it is spelled alike. Near the end,
    // "ning" at 119 comes in because it completes "mor" at 117, while "." at the same frame stays
    // out because "home" follows it. Without a set, "ning" at 101 is kept although "mor" at 99
    // lies before the gap.
    const std::vector<Case> cases = {
        {"words inside the gap",
         {tok(1, 97), tok(7, 102), tok(8, 105), tok(10, 131)},
         lead,
         tail,
         safe,
         {tok(7, 102), tok(8, 105)}},
        {"a first token that continues a word is dropped",
         {tok(2, 99), tok(3, 101), tok(7, 103), tok(8, 106)},
         lead,
         tail,
         safe,
         {tok(7, 103), tok(8, 106)}},
        {"with a lead word the gap's first frame is excluded",
         {tok(7, 100), tok(8, 106)},
         lead,
         tail,
         safe,
         {tok(8, 106)}},
        {"without a lead word it is included",
         {tok(7, 100), tok(8, 106)},
         std::nullopt,
         tail,
         safe,
         {tok(7, 100), tok(8, 106)}},
        {"a word 2 frames from the lead word is dropped whatever its spelling",
         {tok(1, 101), tok(7, 105), tok(8, 108)},
         NeighborWord{"so", 99},
         tail,
         safe,
         {tok(7, 105), tok(8, 108)}},
        {"a lead word 5 frames away is dropped when spelled alike",
         {tok(1, 104), tok(7, 108), tok(8, 111)},
         NeighborWord{"to", 99},
         tail,
         safe,
         {tok(7, 108), tok(8, 111)}},
        {"and kept when not",
         {tok(1, 104), tok(7, 108), tok(8, 111)},
         NeighborWord{"so", 99},
         tail,
         safe,
         {tok(1, 104), tok(7, 108), tok(8, 111)}},
        {"the tail word is dropped the same way",
         {tok(7, 102), tok(8, 110)},
         lead,
         NeighborWord{"go", 112},
         safe,
         {tok(7, 102)}},
        {"a candidate ending in two punctuation tokens keeps one",
         {tok(7, 102), tok(8, 105), tok(9, 106), tok(6, 107)},
         lead,
         tail,
         safe,
         {tok(7, 102), tok(8, 105), tok(9, 106)}},
        {"without word information every token is a word",
         {tok(2, 99), tok(3, 101), tok(7, 103)},
         std::nullopt,
         tail,
         std::nullopt,
         {tok(3, 101), tok(7, 103)}},
        {"the selection is completed by the rest of its word",
         {tok(7, 102), tok(2, 117), tok(3, 119), tok(10, 130)},
         lead,
         tail,
         safe,
         {tok(7, 102), tok(2, 117), tok(3, 119)}},
        {"punctuation after the selection stays out when a word follows it",
         {tok(7, 102), tok(8, 118), tok(9, 119), tok(10, 121)},
         lead,
         tail,
         safe,
         {tok(7, 102), tok(8, 118)}},
        {"an empty set starts no word", {tok(7, 102), tok(8, 105)}, lead, tail, IdSet{}, {}},
        {"nothing inside the gap", {tok(7, 90), tok(8, 125)}, lead, tail, safe, {}},
    };
    // The same gap, frames 100 to 120, applies to every case, so the window frames above are to be
    // read against those two numbers.
    for (const Case& c : cases) EXPECT_EQ(candidate(c.window, 100, 120, c.lead, c.tail, c.safe), c.splice) << c.name;
}

TEST_F(ChunkProcessorSpliceCandidate, AWordRunningPastTheGapIsDropped) {
    // "▁mor ning" would end after the gap: the word goes, and with it the
    // clamped frame.
    EXPECT_EQ(candidate({tok(7, 102), tok(2, 117), tok(3, 121), tok(10, 125)}, 100, 120, NeighborWord{"to", 98},
                        NeighborWord{"home", 125}, safe),
              (Tokens{tok(7, 102)}));
    // A word completed just inside it stays, its last frame kept below the
    // gap's end.
    EXPECT_EQ(candidate({tok(7, 102), tok(2, 110), tok(3, 119), tok(10, 140)}, 100, 120, NeighborWord{"to", 98},
                        NeighborWord{"home", 140}, safe),
              (Tokens{tok(7, 102), tok(2, 110), tok(3, 119)}));
}

// The two frames limit the result to tokens 7 and 8, since 10 has no position in time. The single
// duration does not limit it: token 8 is kept and gets a duration of 0.
TEST_F(ChunkProcessorSpliceCandidate, IgnoresWhatTheShortestParallelListDoesNotCover) {
    const Ids ids = {7, 8, 10};
    const std::vector<std::int64_t> frames = {102, 105};
    const std::vector<float> confidences = {0.5f, 0.6f, 0.7f};
    const std::vector<std::int64_t> durations = {3};
    EXPECT_EQ(ChunkProcessor::spliceCandidate(ids, frames, confidences, durations, 100, 120, std::nullopt,
                                              NeighborWord{"home", 140}, safe, vocabulary),
              (Tokens{tok(7, 102, 0.5f, 3), tok(8, 105, 0.6f, 0)}));
}

} // namespace
} // namespace korvane
