// Text normalisation, sentence and clause splitting and the chunk budget,
// counted with a tiny SentencePiece model trained at build time.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Synth = PocketTtsSynthesizer;
using Chunks = std::vector<Synth::TextChunk>;
using Strings = std::vector<std::string>;
constexpr auto english = PocketTtsLanguage::english;

// The model file is read and parsed once, on the first call, and each test here then shares that
// tokenizer by const reference.
const SentencePieceTokenizer& tokenizer() {
    static const SentencePieceTokenizer instance = [] {
        const std::string data = platform::testing::readFile(pockettts::testing::sentencePieceModel());
        // The span borrows the bytes of data, which are destroyed when the lambda returns, so the
        // constructor has to take what it needs from them.
        return SentencePieceTokenizer(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    }();
    return instance;
}

// Counts are signed 64-bit so that they compare directly with the budgets and cache positions,
// which are std::int64_t.
std::int64_t tokens(std::string_view text) {
    return static_cast<std::int64_t>(tokenizer().encode(text).size());
}

// A sentence start gets a capital and a final period, and a short one also gets eight leading
// spaces and 3 instead of 1 frames after its end. A mid-sentence piece keeps its wording and gets
// none of this, even when it is just as short.
TEST(PocketTtsNormalizeTest, SentenceStartsAreCapitalisedEndedAndShortOnesPadded) {
    struct Case {
        std::string text;
        bool midSentence;
        std::string expected;
        std::int64_t framesAfterEos;
    };
    // "Hi there" has two words and is padded, while the five-word and six-word texts are not. The
    // trailing comma after "bus" is replaced by the period, not followed by it. The accented e
    // shows that capitals reach beyond ASCII. Empty text becomes the bare padding with no lone
    // period.
    const std::vector<Case> cases = {
        {"Hi there", false, "        Hi there.", 3},
        {"Hi there", true, "Hi there", 1},
        {"we waited for the bus, ", false, "We waited for the bus.", 1},
        {"  \u201Cquoted\u201D   and\n\u2018single\u2019 words here ", false, "\"quoted\" and 'single' words here.", 1},
        {"\u00E9t\u00E9 passe vite et loin d'ici", false, "\u00C9t\u00E9 passe vite et loin d'ici.", 1},
        {"", false, "        ", 3},
    };
    for (const Case& c : cases) {
        const auto normalized = Synth::normalizeText(c.text, c.midSentence, english);
        EXPECT_EQ(normalized.text, c.expected) << c.text;
        EXPECT_EQ(normalized.framesAfterEos, c.framesAfterEos) << c.text;
    }
    // Guillemets and no-break spaces are unified for French only.
    EXPECT_EQ(Synth::normalizeText("\u00ABoui\u00BB\u00A0dit-il tout bas ici", false, PocketTtsLanguage::french24L).text,
              "\"oui\" dit-il tout bas ici.");
}

// The end of the text is judged by looking past closing quotes and brackets, so a terminator
// inside them already counts as the end.
TEST(PocketTtsNormalizeTest, TerminalPunctuationKeepsClosingMarks) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // In "(see above, )" the comma and space go and the period lands inside the bracket, whereas
    // "(hello)" has nothing to replace and takes its period outside. A trailing dash is replaced
    // like a comma. Text made up of separators becomes empty, and text made up of closing marks
    // stays unchanged, so neither turns into a lone period.
    for (const Case& c : std::vector<Case>{{"He asked \"why?\"", "He asked \"why?\""},
                                           {"(see above, )", "(see above.)"},
                                           {"He said (hello)", "He said (hello)."},
                                           {"Done...", "Done..."},
                                           {"wait \u2014", "wait."},
                                           {", ;", ""},
                                           {"\")", "\")"}})
        EXPECT_EQ(Synth::withTerminalPunctuation(c.text), c.expected) << c.text;
}

// A period ends a sentence unless its word is a known abbreviation of the given language, a single
// initial, or the digits around it form a number. Getting this wrong would put a false sentence
// end, and so a capital and a pause, inside a phrase.
TEST(PocketTtsSplitTest, SentencesEndAtTerminatorsButNotAtAbbreviationsInitialsOrNumbers) {
    struct Case {
        std::string text;
        PocketTtsLanguage language;
        Strings sentences;
    };
    // The "Mme." text appears twice to show that abbreviations depend on the language: two
    // sentences in French, three in English. A run such as "?!" or "..." stays with its sentence,
    // as does a closing bracket after the terminator, and a lowercase word may start the next
    // sentence.
    const std::vector<Case> cases = {
        {"Mr. and Mrs. Smith arrived.", english, {"Mr. and Mrs. Smith arrived."}},
        {"Mme. Dupont est l\u00E0. Il part.", PocketTtsLanguage::french24L, {"Mme. Dupont est l\u00E0.", "Il part."}},
        {"Mme. Dupont est l\u00E0. Il part.", english, {"Mme.", "Dupont est l\u00E0.", "Il part."}},
        {"It costs 3.50 today. Really?!", english, {"It costs 3.50 today.", "Really?!"}},
        {"J. K. wrote it. Then, e.g. this.", english, {"J. K. wrote it.", "Then, e.g. this."}},
        {"He left (again!) Then slept.", english, {"He left (again!)", "Then slept."}},
        {"Wait... what", english, {"Wait...", "what"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Synth::splitSentences(c.text, c.language), c.sentences) << c.text;
}

// The flag of a part says whether a space stood before it, so that joined parts give back the
// original spacing. The first part has none before it and is false.
TEST(PocketTtsSplitTest, ClausesBreakAtTheirMarksWithTheirSpacing) {
    using Parts = std::vector<Synth::ClausePart>;
    struct Case {
        std::string text;
        Parts parts;
    };
    // A bracketed phrase is cut off on both sides, while other marks stay at the end of the clause
    // they close. The comma in "1,000" and the hyphen in "well-known" do not break, but a hyphen
    // with spaces around it does. After the unspaced dash, "no" carries false, since a space there
    // would change the text.
    const std::vector<Case> cases = {
        {"Wait (really) now", {{"Wait", false}, {"(really)", true}, {"now", true}}},
        {"We sold 1,000 apples, then pears", {{"We sold 1,000 apples,", false}, {"then pears", true}}},
        {"yes\u2014no", {{"yes\u2014", false}, {"no", false}}},
        {"well-known - really", {{"well-known -", false}, {"really", true}}},
        {"first; second: third", {{"first;", false}, {"second:", true}, {"third", true}}},
        {"so\u2026 maybe", {{"so\u2026", false}, {"maybe", true}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Synth::clauseParts(c.text), c.parts) << c.text;
}

TEST(PocketTtsBudgetTest, TheChunkBudgetIsWhatTheVoiceLeavesOfTheCache) {
    // The result is the smaller of the request and what the voice leaves, with one position held
    // back: 512 - 100 - 1 = 411 leaves the request of 50 alone, while 512 - 126 - 1 = 385 cuts the
    // request of 512.
    EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(50, 100, 512), 50);
    EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(512, 126, 512), 385);
    struct Case {
        std::int64_t requested;
        std::int64_t position;
        std::string text;
    };
    // At position 511 the formula gives 512 - 511 - 1 = 0, so no token would fit and the call
    // throws instead of returning an unusable budget.
    for (const Case& c : std::vector<Case>{
             {50, 511, "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for "
                       "generation"},
             {0, 10, "PocketTTS maxTokensPerChunk must be greater than zero"},
             {10, -1, "PocketTTS voice cache position cannot be negative"}}) {
        try {
            Synth::effectiveMaxTokensPerChunk(c.requested, c.position, 512);
            // Reached only when nothing was thrown; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.message(), c.text);
        }
    }

    // A voice with a cache snapshot starts at the largest offset among its layers, here 125 and
    // not the first or last one, so that no layer runs past the cache. A cloned voice has no
    // snapshot and takes its prompt length plus one, 200 + 1 = 201. A voice with neither starts at
    // 0.
    PocketTtsVoiceData shipped;
    auto snapshot = std::make_shared<PocketTtsVoiceCacheSnapshot>();
    for (std::int64_t offset : {120, 125, 118}) snapshot->layers.push_back({{}, offset});
    shipped.cacheSnapshot = snapshot;
    EXPECT_EQ(Synth::voiceCachePosition(shipped), 125);
    PocketTtsVoiceData cloned;
    cloned.promptLength = 200;
    EXPECT_EQ(Synth::voiceCachePosition(cloned), 201);
    EXPECT_EQ(Synth::voiceCachePosition(PocketTtsVoiceData{}), 0);

    // Even empty text reserves 25 frames, and three words raise the estimate to 44.
    EXPECT_EQ(Synth::estimateRequiredCacheFrames(""), 25);
    EXPECT_EQ(Synth::estimateRequiredCacheFrames("one\ttwo three"), 44);
}

// Empty text still yields one chunk, so a caller can rely on a first element. Runs of spaces and
// line breaks shrink to single spaces, but the capital and the period are left to normalizeText.
TEST(PocketTtsChunkingTest, AShortTextIsOneChunkAndAnEmptyOneAnEmptyChunk) {
    EXPECT_EQ(Synth::chunkTextWithMetadata("", tokenizer(), 512, 50, std::nullopt, english, 512), (Chunks{{"", false}}));
    EXPECT_EQ(Synth::chunkTextWithMetadata("  the quick\n fox ", tokenizer(), 512, 50, 2, english, 512),
              (Chunks{{"the quick fox", false}}));
}

// With a budget of 14 tokens the first sentence has to be cut several times, while the short
// second one must stay a chunk of its own, not marked as a continuation, even if it would fit
// behind the last piece.
TEST(PocketTtsChunkingTest, LongSentencesSplitIntoContinuationsThatFitAndNeverJoinANewSentence) {
    const std::string text = "the quick brown fox jumps over a lazy dog while seven small speech models read tokens "
                             "and pieces of text aloud for everyone. A dog reads.";
    const std::int64_t maxTokens = 14;
    const Chunks chunks = Synth::chunkTextWithMetadata(text, tokenizer(), maxTokens, 50, std::nullopt, english, 512);
    // An assertion, since front() and back() need elements and the loop needs at least one middle
    // chunk to check anything.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_FALSE(chunks.front().isMidSentence);
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_TRUE(chunks[i].isMidSentence) << chunks[i].text;
    EXPECT_EQ(chunks.back(), (Synth::TextChunk{"A dog reads.", false}));
    std::string rejoined;
    for (const auto& chunk : chunks) {
        // The budget applies to the normalised text, because the capital, period and padding added
        // there can change the token count.
        EXPECT_LE(tokens(Synth::normalizeText(chunk.text, chunk.isMidSentence, english).text), maxTokens) << chunk.text;
        // Joining with single spaces must restore the input exactly, which shows that no word is
        // lost, repeated or altered by the cuts.
        rejoined += (rejoined.empty() ? "" : " ") + chunk.text;
    }
    EXPECT_EQ(rejoined, text);

    // A voice position leaves room only for short pieces.
    const Chunks tight = Synth::chunkTextWithMetadata("the quick brown fox jumps over a lazy dog.", tokenizer(), 512,
                                                      512, 440, english, 512);
    ASSERT_GE(tight.size(), 2u);
    for (const auto& chunk : tight) {
        const auto normalized = Synth::normalizeText(chunk.text, chunk.isMidSentence, english).text;
        EXPECT_LE(440 + tokens(normalized) + Synth::estimateRequiredCacheFrames(normalized), 512) << chunk.text;
    }
}

// Each group is measured as a sentence start, the form that can gain a period and padding, so the
// 16 tokens must cover those as well.
TEST(PocketTtsChunkingTest, WordGroupsFitTheBudgetAndKeepEveryWord) {
    const auto groups = Synth::splitAtWordBoundaries("the quick brown fox jumps over a lazy dog", tokenizer(), 16,
                                                     std::nullopt, english, 512);
    ASSERT_GE(groups.size(), 2u);
    std::string rejoined;
    for (const auto& group : groups) {
        EXPECT_LE(tokens(Synth::normalizeText(group, false, english).text), 16) << group;
        rejoined += (rejoined.empty() ? "" : " ") + group;
    }
    EXPECT_EQ(rejoined, "the quick brown fox jumps over a lazy dog");
    // A word is never cut: with a budget of a single token it still comes back whole.
    EXPECT_EQ(Synth::splitAtWordBoundaries("alone", tokenizer(), 1, std::nullopt, english, 512), Strings{"alone"});
}

} // namespace
} // namespace korvane
