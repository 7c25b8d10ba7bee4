/*
 * Checks the normalizers against the real engine, with exact expected strings. A scripted tagger
 * replaces the default one where a test needs to control which words count as ordinary or see what
 * was asked; two tests use the default tagger, with and without its lexicon. Because custom rules
 * live in the engine and outlast a normalizer, the fixture clears them around each of its tests.
 * The last tests cover the separate language-aware normalizer, which has no fixture.
 */
#include "Korvane/ITN/DefaultLexicalTagger.h"
#include "Korvane/ITN/TextNormalizer.h"
#include "Korvane/TTS/Shared/NemoTextNormalizer.h"
#include "text_normalization.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace korvane {
namespace {

// Tags the words it is told to as nouns and records every question.
class FakeTagger final : public LexicalTagger {
public:
    explicit FakeTagger(std::set<std::string> nouns) : nouns_(std::move(nouns)) {}

    // Reads the word from the offset up to the next space, the same boundary the normalizer splits
    // on, so a wrong offset yields a different word and a different answer.
    std::optional<LexicalClass> wordTag(std::string_view text, std::size_t offset) const override {
        std::lock_guard lock(mutex_);
        asked.emplace_back(offset);
        std::size_t end = offset;
        while (end < text.size() && text[end] != ' ') ++end;
        if (nouns_.count(std::string(text.substr(offset, end - offset)))) return LexicalClass::noun;
        // Any class outside noun, verb, adjective and adverb would do here: it makes the
        // normalizer leave the word to the engine.
        return LexicalClass::preposition;
    }

    // Mutable because wordTag is const; holds the byte offsets in the order they were asked.
    mutable std::vector<std::size_t> asked;

private:
    std::set<std::string> nouns_;
    mutable std::mutex mutex_;
};

// The engine's own answer with no masking, used as the baseline. A null result becomes visible
// text, since a std::string must not be built from a null pointer.
std::string engineSentence(const std::string& text) {
    char* result = nemo_normalize_sentence(text.c_str());
    std::string copy = result ? result : "<null>";
    nemo_free_string(result);
    return copy;
}

class TextNormalizerBinding : public ::testing::Test {
protected:
    // Clearing before as well as after means that rules left by other tests in the process cannot
    // change an expected string.
    void SetUp() override { nemo_clear_rules(); }
    void TearDown() override { nemo_clear_rules(); }

    // Must stay declared before normalizer, whose initializer copies this pointer; members are
    // initialized in declaration order.
    std::shared_ptr<FakeTagger> tagger = std::make_shared<FakeTagger>(std::set<std::string>{"period", "dot"});
    TextNormalizer normalizer{tagger};
};

TEST_F(TextNormalizerBinding, AnAmbiguousWordReadAsAWordStaysAWord) {
    // Shows what masking prevents: left to itself, the engine turns the noun into a full stop.
    EXPECT_EQ(engineSentence("set a period of two weeks"), "set a . of 2 weeks");
    EXPECT_EQ(normalizer.normalizeSentence("set a period of two weeks"), "set a period of 2 weeks");
    EXPECT_EQ(normalizer.normalizeSentence("set a period of two weeks", 4), "set a period of 2 weeks");
    // Runs of spaces are reduced by the re-joining of a text that has one.
    EXPECT_EQ(normalizer.normalizeSentence("a  period  of"), "a period of");
}

// "period" is on the fake tagger's noun list, so only the rule that a text needs at least two
// pieces explains the "." here. That rule is tested before the tagger is consulted, hence no
// recorded question.
TEST_F(TextNormalizerBinding, ALoneAmbiguousWordIsNeverMasked) {
    EXPECT_EQ(normalizer.normalizeSentence("period"), engineSentence("period"));
    EXPECT_EQ(normalizer.normalizeSentence("period"), ".");
    EXPECT_TRUE(tagger->asked.empty());
}

// Doubled spaces, a tab and outer spaces must reach the engine unchanged, because the text is
// split and re-joined only if it holds a candidate word. "dotted" begins with "dot" but is not
// one.
TEST_F(TextNormalizerBinding, ATextWithoutTheWordsReachesTheEngineAsItIs) {
    for (const std::string text : {"twenty  five\tapples ", "  i paid  twenty dollars", "dotted lines"}) {
        EXPECT_EQ(normalizer.normalizeSentence(text), engineSentence(text)) << text;
    }
    EXPECT_TRUE(tagger->asked.empty());
}

TEST_F(TextNormalizerBinding, TheTaggerIsAskedAtTheWordsOwnPlace) {
    const std::string text = "a dotted line then dot";
    EXPECT_EQ(normalizer.normalizeSentence(text), "a dotted line then dot");
    // The last "dot" starts at byte 19, whereas a search for the first occurrence would give 2,
    // inside "dotted". Exactly one question is expected, as "dotted" is no candidate.
    EXPECT_EQ(tagger->asked, std::vector<std::size_t>{text.rfind("dot")});
}

TEST_F(TextNormalizerBinding, TheDefaultTaggersWordClassDecidesWhatBecomesASymbol) {
    // The lexicon sits beside the test program, as it sits in a program's
    // resource folder.
    TextNormalizer plain(std::make_shared<DefaultLexicalTagger>());
    struct Case {
        const char* text;
        const char* written;
    };
    // The word matters as well as its neighbours: after "we must", "dash" stays a word but
    // "period" becomes a full stop. Likewise "the plus side" keeps its word while "two plus two"
    // turns into arithmetic.
    const Case cases[] = {
        // Verbs: after "to", a modal, a subject, or leading before an object.
        {"I need to dash home", "I need to dash home"},
        {"we must dash", "we must dash"},
        {"I will pipe it", "I will pipe it"},
        {"they slash prices", "they slash prices"},
        {"slash the prices", "slash the prices"},
        // Nouns and adjectives: after a determiner, or before "of".
        {"make a dash for it", "make a dash for it"},
        {"a long dash", "a long dash"},
        {"set a period of two weeks", "set a period of 2 weeks"},
        {"the plus side", "the plus side"},
        // Dictated punctuation and arithmetic.
        {"hello dash world", "hello - world"},
        {"the end period", "the end ."},
        {"we must period", "we must ."},
        {"two plus two", "2 + 2"},
        {"twenty percent", "20 %"},
        {"two dot five", "2.5"},
        {"one slash two", "1 / 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(plain.normalizeSentence(c.text), c.written) << c.text;
}

// The three sentences each put a question to the tagger, yet one warning is expected. "a dash" and
// "a period" survive through their determiner, while "to dash" becomes a symbol because reading it
// as a verb takes the lexicon.
TEST_F(TextNormalizerBinding, WithoutItsLexiconTheDefaultTaggerKeepsItsNounRulesAndWarnsOnce) {
    TextNormalizer plain(std::make_shared<DefaultLexicalTagger>("/nonexistent/english-word-classes.tsv"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(plain.normalizeSentence("make a dash for it"), "make a dash for it");
    EXPECT_EQ(plain.normalizeSentence("set a period of two weeks"), "set a period of 2 weeks");
    EXPECT_EQ(plain.normalizeSentence("I need to dash home"), "I need to - home");
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    const std::string warning = "[WARN] [Korvane.TextNormalizer] English word classes unavailable at "
                                "/nonexistent/english-word-classes.tsv";
    const std::size_t first = standardError.find(warning);
    EXPECT_NE(first, std::string::npos) << standardError;
    // Searching on from one past the first match finds any repeat of the warning.
    EXPECT_EQ(standardError.find(warning, first + 1), std::string::npos) << standardError;
}

TEST_F(TextNormalizerBinding, AResultKeepsEverythingUnlessItsTextChanges) {
    ASRResult result;
    result.text = "hello there";
    result.confidence = 0.75f;
    result.duration = 2.5;
    result.processingTime = 0.25;
    result.tokenTimings = std::vector<TokenTiming>{{"hello", 7, 0.0, 0.5, 0.9f}, {" there", 8, 0.5, 1.0, 0.8f}};
    result.performanceMetrics = ASRPerformanceMetrics{};
    result.performanceMetrics->encoderTime = 0.1;
    result.ctcDetectedTerms = std::vector<std::string>{"there"};
    // Compares whole results, so an unchanged text must also keep its performance metrics.
    EXPECT_EQ(normalizer.normalize(result), result);

    result.text = "twenty five apples";
    const ASRResult rewritten = normalizer.normalize(result);
    // From here the text has changed: the metrics must be gone, and the timings still describe
    // "hello" and " there", the tokens set above.
    EXPECT_EQ(rewritten.text, "25 apples");
    EXPECT_FALSE(rewritten.performanceMetrics.has_value());
    EXPECT_EQ(rewritten.tokenTimings, result.tokenTimings);
    EXPECT_EQ(rewritten.confidence, result.confidence);
    EXPECT_EQ(rewritten.duration, result.duration);
    EXPECT_EQ(rewritten.processingTime, result.processingTime);
    EXPECT_EQ(rewritten.ctcDetectedTerms, result.ctcDetectedTerms);
}

TEST_F(TextNormalizerBinding, OperationsFallBackToTheirInputAndRulesGoThroughTheEngine) {
    // The byte C3 opens a two-byte UTF-8 sequence, but a space follows instead of a continuation
    // byte. The engine gives no answer for it, which exercises the fallback.
    const std::string illFormed = "caf\xC3 twenty";
    EXPECT_EQ(normalizer.normalize(illFormed), illFormed);
    // The fake tagger calls "period" a noun, so it is masked before the engine declines. The
    // expected text proves that the original comes back, with no placeholder in it.
    EXPECT_EQ(normalizer.normalizeSentence(illFormed + " period"), illFormed + " period");
    EXPECT_EQ(normalizer.tnNormalize("$5"), "five dollars");
    EXPECT_EQ(normalizer.tnNormalizeSentence("I have 3 cats."), "I have three cats.");
    // The explicit length, 6 + 1 + 4 = 11, carries the NUL into the string; without it the literal
    // would end after "twenty".
    EXPECT_EQ(normalizer.normalize(std::string("twenty\0five", 11)), std::string("twenty\0five", 11));

    normalizer.addRule("gee pee you", "GPU");
    EXPECT_EQ(normalizer.ruleCount(), 1u);
    EXPECT_EQ(normalizer.normalize("gee pee you"), "GPU");
    // Removing an unknown phrase reports false and must leave the count at 1.
    EXPECT_FALSE(normalizer.removeRule("see pee you"));
    EXPECT_EQ(normalizer.ruleCount(), 1u);
    EXPECT_TRUE(normalizer.removeRule("gee pee you"));
    // The count is back at 0 after the removal, so a new rule is needed for clearRules to have
    // something to clear.
    normalizer.addRule("a", "A");
    normalizer.clearRules();
    EXPECT_EQ(normalizer.ruleCount(), 0u);
    // Pins the engine's version string, so this line has to follow an engine upgrade.
    EXPECT_EQ(normalizer.version(), "0.3.0");
    EXPECT_TRUE(TextNormalizer::shared().isNativeAvailable);
    EXPECT_TRUE(TextNormalizer::shared().isTnAvailable());
}

// Each code must survive the round trip to its language. Lookup is exact, so a region suffix,
// capitals, a three-letter code and an empty string are all refused.
TEST(NemoTextNormalizer, LanguagesAreTheirExactCodes) {
    using NemoTextNormalizer::Language;
    for (Language language : {Language::english, Language::mandarin, Language::japanese, Language::french,
                              Language::spanish, Language::german, Language::hindi}) {
        EXPECT_EQ(NemoTextNormalizer::languageFromRawValue(NemoTextNormalizer::rawValue(language)), language);
    }
    EXPECT_EQ(NemoTextNormalizer::rawValue(Language::mandarin), "zh");
    for (const char* code : {"en-US", "EN", "eng", ""})
        EXPECT_EQ(NemoTextNormalizer::languageFromRawValue(code), std::nullopt) << code;
}

TEST(NemoTextNormalizer, NormalizesThroughTheGrammarsAndFallsBackToTheInput) {
    using NemoTextNormalizer::Language;
    EXPECT_EQ(NemoTextNormalizer::normalize("我有5个苹果。", Language::mandarin), "我有五个苹果。");
    EXPECT_EQ(NemoTextNormalizer::normalize("Tengo 21 años", Language::spanish), "Tengo veintiuno años");
    EXPECT_EQ(NemoTextNormalizer::normalize("It costs $5.", Language::english), "It costs five dollars.");
    // Here the lead byte is the last one in the text, so its sequence is cut off and the input
    // comes back unchanged.
    EXPECT_EQ(NemoTextNormalizer::normalize("caf\xC3", Language::french), "caf\xC3");
    EXPECT_TRUE(NemoTextNormalizer::isAvailable);
}

} // namespace
} // namespace korvane
