/*
 * Checks the rules that keep a vocabulary replacement from damaging words that are already right.
 * The span tests follow one chain: recognizedVocabularySpans finds where the words already spell a
 * term, and its result goes into preservesRecognizedSpans and protectedSearchWindow with a
 * candidate over the same words. The other tests feed strings to the possessive, punctuation,
 * stopword and length rules, and read the journal for the messages of debug mode. None of them
 * needs audio, models or a tokenizer. IndexRange values are half-open: {2, 3} is the third word
 * alone.
 */
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "Korvane/VocabularyBoosting/tests/RescorerFixtures.h"

#include "platform/log/testing/JournalCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using korvane::CTCMatchCandidate;
using korvane::CustomVocabularyContext;
using korvane::CustomVocabularyTerm;
using korvane::IndexRange;
using korvane::RecognizedVocabularySpans;
using korvane::VocabularyRescorer;
using korvane::testing::candidateOver;
using korvane::testing::messagesOf;
using korvane::testing::TimedWord;
using korvane::testing::wordTimings;
using platform::log::testing::captureJournal;

using korvane::testing::termsOf;

std::vector<TimedWord> evenlyTimed(const std::vector<std::string>& texts) {
    std::vector<TimedWord> words;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        words.push_back({texts[index], 0.5 * static_cast<double>(index), 0.5 * static_cast<double>(index + 1)});
    }
    return words;
}

// Both pointers are null, which the stopword and length rules can bear because they work on the
// strings and thresholds passed in.
VocabularyRescorer rescorerWithoutTokenizer() {
    return VocabularyRescorer(nullptr, CustomVocabularyContext{}, VocabularyRescorer::Config::defaultConfig(), nullptr);
}

TEST(RescorerGuardsTest, RecognizedSpansAreWhereTheWordsSpellATermPossessivesIncluded) {
    const auto words = wordTimings(evenlyTimed({"we", "use", "Kubernetes's"}));
    const RecognizedVocabularySpans spans =
        VocabularyRescorer::recognizedVocabularySpans(words, termsOf({"Kubernetes"}));
    EXPECT_EQ(spans.ranges, (std::vector<IndexRange>{{2, 3}}));
    EXPECT_EQ(spans.rangesByTerm, (std::map<std::string, std::vector<IndexRange>>{{"kubernetes", {{2, 3}}}}));

    // Aliases never make spans, nor do terms longer than the transcript.
    const std::vector<CustomVocabularyTerm> others = {
        CustomVocabularyTerm("Kubernetes Engine", std::nullopt, std::vector<std::string>{"we"}),
        CustomVocabularyTerm("we use it all"), CustomVocabularyTerm("...")};
    // The alias "we" is the first word spoken and still yields nothing. "..." has no letters to
    // match, and must not match an empty stretch either.
    EXPECT_EQ(VocabularyRescorer::recognizedVocabularySpans(words, others), RecognizedVocabularySpans{});

    // Multi-word terms, typographic apostrophes and repeated terms.
    const auto longer = wordTimings(evenlyTimed({"New", "York\u2019s", "mayor,", "New", "York"}));
    const RecognizedVocabularySpans found =
        VocabularyRescorer::recognizedVocabularySpans(longer, termsOf({"new york", "York", "Mayor"}));
    // Overlapping spans are all kept: "New York's" gives {0, 2} and the "York's" inside it gives
    // {1, 2}. The list runs by position in the transcript, not by the order of the terms.
    EXPECT_EQ(found.ranges, (std::vector<IndexRange>{{0, 2}, {1, 2}, {2, 3}, {3, 5}, {4, 5}}));
    EXPECT_EQ(found.rangesByTerm,
              (std::map<std::string, std::vector<IndexRange>>{
                  {"new york", {{0, 2}, {3, 5}}}, {"york", {{1, 2}, {4, 5}}}, {"mayor", {{2, 3}}}}));
}

// A recognised term inside the candidate must turn up at the matching place in the replacement:
// start for start, end for end, middle for middle. "the" in "ask the bot" survives in "Ask The
// Bot", but "The Asking Bot" has it only at the start and is refused. Cutting a span in two is
// refused as well: "Yorkshire" over word 1 would leave half of the span {0, 2} behind.
TEST(RescorerGuardsTest, RecognizedTermsInsideACandidateMustSurviveTheReplacement) {
    struct Case {
        std::string name;
        std::vector<std::string> words;
        std::vector<std::string> terms;
        // Both indexes are inclusive, unlike IndexRange: 0 and 1 cover the first two words.
        int first;
        int last;
        std::string vocabTerm;
        bool preserved;
    };
    const std::vector<Case> cases = {
        {"a recognised span that fills the candidate must end the replacement too",
         {"new", "york", "is", "big"},
         {"New York"},
         0,
         1,
         "New York City",
         false},
        {"cutting through a recognised span", {"new", "york", "is", "big"}, {"New York"}, 1, 1, "Yorkshire", false},
        {"a recognised term at the start stays at the start",
         {"kubernetes", "operater"},
         {"Kubernetes"},
         0,
         1,
         "Kubernetes Operator",
         true},
        {"a recognised term at the end must end the replacement",
         {"kubernetes", "operater"},
         {"Operater"},
         0,
         1,
         "Kubernetes Operator",
         false},
        {"the replacement takes the possessive that the recognised term had",
         {"new", "york's"},
         {"York"},
         0,
         1,
         "New York",
         true},
        {"spans elsewhere do not matter", {"new", "york", "is", "big"}, {"New York"}, 3, 3, "Bigg", true},
        {"a recognised span in the middle", {"ask", "the", "bot"}, {"the"}, 0, 2, "Ask The Bot", true},
        {"...but not at an edge", {"ask", "the", "bot"}, {"the"}, 0, 2, "The Asking Bot", false},
    };
    for (const Case& c : cases) {
        const auto words = wordTimings(evenlyTimed(c.words));
        const auto spans = VocabularyRescorer::recognizedVocabularySpans(words, termsOf(c.terms));
        const CTCMatchCandidate candidate = candidateOver(words, c.first, c.last, c.vocabTerm, 0.7f);
        EXPECT_EQ(VocabularyRescorer::preservesRecognizedSpans(candidate, spans, words), c.preserved) << c.name;
    }
    // A candidate over no words is turned down even when there is no span it could harm.
    CTCMatchCandidate empty;
    empty.vocabTerm = "Anything";
    EXPECT_FALSE(VocabularyRescorer::preservesRecognizedSpans(empty, RecognizedVocabularySpans{}, {}));
}

// The window is the candidate's time widened by the margin, then cut back where the term already
// stands nearby. Words from 0.5 to 1.0 s search 0.25 to 1.25 s, frames 2 to 10. A limit is rounded
// away from the recognised copy: one ending at 0.9 s (7.2 frames) moves the start to 8, and one
// starting at 1.2 s (9.6 frames) moves the end to 9.
TEST(RescorerGuardsTest, ProtectedWindowStopsShortOfRecognizedCopiesOfTheTerm) {
    // Frames of 1/8 s and a margin of 2 frames keep the arithmetic exact.
    const double frameDuration = 0.125;
    const double margin = 0.25;
    struct Case {
        std::string name;
        std::vector<TimedWord> words;
        std::vector<std::string> terms;
        int first;
        int last;
        std::string vocabTerm;
        // The flag beside the frames is true when the copy that limits the window is the word
        // right next to the candidate. With "and" in between, the limit holds but the flag is
        // false.
        VocabularyRescorer::ProtectedSearchWindow expected;
    };
    // A term standing inside the candidate gives an empty window at its start, {6, 6}. "Apple"
    // just before "pi" limits "Apple Pie" because the term begins with it, moving the start from
    // frame 2 to 4. When the replaced words are "apple pi" themselves, the earlier "apple" is no
    // limit.
    const std::vector<Case> cases = {
        {"no recognised spans: the span widened by the margin",
         {{"we", 0.0, 0.5}, {"cubanetes", 0.5, 1.0}},
         {},
         1,
         1,
         "Kubernetes",
         {{2, 10}, false}},
        {"the term already stands inside the candidate",
         {{"we", 0.0, 0.5}, {"use", 0.5, 1.0}, {"kubernetes", 1.0, 1.5}, {"cluster", 1.5, 2.0}},
         {"Kubernetes"},
         2,
         3,
         "Kubernetes",
         {{6, 6}, false}},
        {"the term recognised just before",
         {{"kubernetes", 0.0, 0.5}, {"cubanetes", 0.55, 1.0}},
         {"Kubernetes"},
         1,
         1,
         "Kubernetes",
         {{4, 10}, true}},
        {"the term recognised just after",
         {{"cubanetes", 0.5, 1.0}, {"kubernetes", 1.2, 1.5}},
         {"Kubernetes"},
         0,
         0,
         "Kubernetes",
         {{2, 9}, true}},
        {"the term recognised a word away limits the window but is no neighbour",
         {{"kubernetes", 0.0, 0.9}, {"and", 0.9, 1.0}, {"cubanetes", 1.0, 1.5}},
         {"Kubernetes"},
         2,
         2,
         "Kubernetes",
         {{8, 14}, false}},
        {"a recognised copy sharing the candidate's time is ignored",
         {{"kubernetes", 0.0, 0.6}, {"cubanetes", 0.5, 1.0}},
         {"Kubernetes"},
         1,
         1,
         "Kubernetes",
         {{2, 10}, false}},
        {"a shorter term that begins the term, missing from the replaced words",
         {{"apple", 0.0, 0.5}, {"pi", 0.5, 1.0}},
         {"Apple", "Apple Pie"},
         1,
         1,
         "Apple Pie",
         {{4, 10}, true}},
        {"the replaced words bring the shorter term along",
         {{"apple", 0.0, 0.5}, {"apple", 0.5, 0.75}, {"pi", 0.75, 1.0}},
         {"Apple", "Apple Pie"},
         1,
         2,
         "Apple Pie",
         {{2, 10}, false}},
    };
    for (const Case& c : cases) {
        const auto words = wordTimings(c.words);
        const auto spans = VocabularyRescorer::recognizedVocabularySpans(words, termsOf(c.terms));
        const CTCMatchCandidate candidate = candidateOver(words, c.first, c.last, c.vocabTerm, 0.7f);
        EXPECT_EQ(VocabularyRescorer::protectedSearchWindow(candidate, words, spans, frameDuration, 20, margin),
                  c.expected)
            << c.name;
    }
}

// The result has to stay within 0 and 20 whatever the times are. Converting NaN, infinity or 1e30
// to an integer is undefined in C++, so the limits must be applied while the value is still a
// double.
TEST(RescorerGuardsTest, WordTimesOutsideTheAudioOrNaNKeepTheWindowOnTheFrames) {
    // Word times come from a recognizer's outputs; a damaged model may give
    // any number. 20 frames of 1/8 s, a margin of 2 frames.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        double start;
        double end;
        IndexRange expected;
    };
    // The valid start gives (0.5 - 0.25) / 0.125 = 2 and the valid end (1.0 + 0.25) / 0.125 = 10.
    // NaN compares false with everything, so it needs an answer of its own at each end.
    const std::vector<Case> cases = {
        {"an end far past the audio reaches the last frame", 0.5, 1e30, {2, 20}},
        {"an infinite end likewise", 0.5, infinity, {2, 20}},
        {"a start far before the audio begins at frame 0", -1e30, 1.0, {0, 10}},
        {"a NaN start begins at frame 0", nan, 1.0, {0, 10}},
        {"a NaN end gives an empty window", 0.5, nan, {2, 2}},
    };
    for (const Case& c : cases) {
        const auto words = wordTimings({{"we", 0.0, 0.5}, {"cubanetes", c.start, c.end}});
        const CTCMatchCandidate candidate = candidateOver(words, 1, 1, "Kubernetes", 0.7f);
        EXPECT_EQ(
            VocabularyRescorer::protectedSearchWindow(candidate, words, RecognizedVocabularySpans{}, 0.125, 20, 0.25)
                .frames,
            c.expected)
            << c.name;
    }
}

TEST(RescorerGuardsTest, ReplacementsCarryPossessivesAndBoundaryPunctuationOver) {
    struct Possessive {
        std::string replacement;
        std::string original;
        std::string expected;
    };
    // The ending is copied as spoken, apostrophe shape and letter case included, once the quotes
    // and commas around it are set aside. "Jones" takes a bare apostrophe because it ends in s;
    // "Kate" takes none from "cates'". The one-word "Kate" gets nothing from the two-word "kate
    // smith's", while "Kate Smith" does.
    const std::vector<Possessive> possessives = {
        {"Kate", "cate's", "Kate's"},
        {"Kate", "cate\u2019s", "Kate\u2019s"},
        {"Kate", "CATE'S", "Kate'S"},
        {"Kate", "\"cate's,\"", "Kate's"},
        {"Kates", "kate's", "Kates"},
        {"Jones", "jones'", "Jones'"},
        {"Kate", "cates'", "Kate"},
        {"Kate", "kate smith's", "Kate"},
        {"Kate Smith", "kate smith's", "Kate Smith's"},
        {"Kate's", "cate's", "Kate's"},
        {"Kate", "'s", "Kate"},
        {"Kate", "cate", "Kate"},
    };
    for (const Possessive& c : possessives) {
        EXPECT_EQ(VocabularyRescorer::preservingPossessive(c.replacement, c.original), c.expected)
            << c.replacement << " from " << c.original;
    }

    struct Boundary {
        std::string replacement;
        std::vector<std::string> spanWords;
        std::string expected;
    };
    // Opening marks come from the first non-empty word and closing marks from the last. A mark the
    // replacement already has is not doubled, and a word of punctuation alone gives nothing. The
    // inverted question mark and the curly quotes take several bytes in UTF-8 and have to be
    // copied whole.
    const std::vector<Boundary> boundaries = {
        {"New York", {"(new", "york),"}, "(New York),"},
        {"Kate.", {"cate."}, "Kate."},
        {"Kate", {"...."}, "Kate"},
        {"Kate", {"cate?!"}, "Kate?!"},
        {"Kate", {"\u00BFcate?"}, "\u00BFKate?"},
        {"Kate", {"\u201Ccate\u201D"}, "\u201CKate\u201D"},
        {"(Kate", {"(cate"}, "(Kate"},
        {"Kate", {"", "cate,", ""}, "Kate,"},
        {"Kate", {"(", "cate"}, "Kate"},
        {"", {"(cate)"}, ""},
        {"Kate", {}, "Kate"},
    };
    for (const Boundary& c : boundaries) {
        EXPECT_EQ(VocabularyRescorer::preservingBoundaryPunctuation(c.replacement, c.spanWords), c.expected)
            << c.replacement;
    }
}

// The relation runs one way: the first argument may add a possessive to the key, so "anna" fails
// against "anna's". "james'" is james with a bare apostrophe, whereas "annas'" without it is
// annas, not anna.
TEST(RescorerGuardsTest, CanonicalMatchAllowsOnlyAPossessiveOfTheKey) {
    struct Case {
        std::string lexical;
        std::string key;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"james'", "james", true},          {"anna's", "anna", true},  {"anna's", "anna's", true},
        {"anna's", "annas", false},         {"annas'", "anna", false}, {"anna", "anna's", false},
        {"kubernetes", "kubernetes", true}, {"anna", "hanna", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VocabularyRescorer::isCanonicalMatch(c.lexical, c.key), c.matches) << c.lexical << " / " << c.key;
    }
    // Words are joined in the order of the indexes given, and the empty word leaves no second
    // space.
    EXPECT_EQ(VocabularyRescorer::lexicalPhrase({"we", "", "use", "k8s"}, {3, 1, 0}), "k8s we");
}

TEST(RescorerGuardsTest, StopwordsAndShortWordsRaiseTheBar) {
    const VocabularyRescorer rescorer = rescorerWithoutTokenizer().withDebugMode(true);
    using Decision = VocabularyRescorer::StopwordDecision;
    auto run = [&] {
        const VocabularyRescorer::StringSet noForms;
        EXPECT_EQ(rescorer.checkStopwordRules("the", 1, {"the"}, "Thé", noForms, 1.0f), (Decision{true, 1.0f}));
        EXPECT_EQ(rescorer.checkStopwordRules("the", 1, {"the"}, "The", {"the"}, 1.0f), (Decision{false, 1.0f}));
        EXPECT_EQ(rescorer.checkStopwordRules("went", 1, {"went"}, "Wendt", noForms, 0.6f), (Decision{true, 0.6f}));
        EXPECT_EQ(rescorer.checkStopwordRules("", 2, {"for", "ever"}, "Forever", noForms, 0.6f),
                  (Decision{false, 0.85f}));
        // "went" blocks a replacement when it stands alone, as above, yet does not lift the bar
        // within a span, so the two rules do not go by the same words.
        EXPECT_EQ(rescorer.checkStopwordRules("", 2, {"went", "ahead"}, "Wentahead", noForms, 0.6f),
                  (Decision{false, 0.6f}));
        EXPECT_EQ(rescorer.checkStopwordRules("", 2, {"of", "the"}, "Ofthe", noForms, 0.9f), (Decision{false, 0.9f}));

        // "cat" has 3 letters against 10, a ratio of 0.30, and needs 0.8; "cater" at 5 of 10 keeps
        // its 0.6. A higher bar is not lowered, and an empty term, with no length to divide by,
        // changes nothing.
        EXPECT_FLOAT_EQ(rescorer.checkLengthRatioRules("cat", "Kubernetes", 0.7f, 0.6f), 0.8f);
        EXPECT_FLOAT_EQ(rescorer.checkLengthRatioRules("cater", "Kubernetes", 0.7f, 0.6f), 0.6f);
        EXPECT_FLOAT_EQ(rescorer.checkLengthRatioRules("cat", "Kubernetes", 0.7f, 0.9f), 0.9f);
        EXPECT_FLOAT_EQ(rescorer.checkLengthRatioRules("cat", "", 0.7f, 0.6f), 0.6f);
    };
    const auto capture = captureJournal(run);
    // Running once more outside the capture checks the decisions even where no capture is
    // available and the test then skips.
    run();
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // The span message is written even when the bar was already higher, so "of the" reports 0.90.
    // The length message appears once, because the call that started at 0.9 was not raised.
    EXPECT_EQ(messagesOf(*capture, "VocabularyRescorer"),
              (std::vector<std::string>{
                  "    [STOPWORD] 'the' is a stopword, skipping replacement with 'Thé'",
                  "    [STOPWORD] 'went' is a stopword, skipping replacement with 'Wendt'",
                  "    [STOPWORD] span 'for ever' contains stopword, raising threshold to 0.85",
                  "    [STOPWORD] span 'of the' contains stopword, raising threshold to 0.90",
                  "    [LENGTH] 'cat' too short (ratio=0.30), raising threshold to 0.80",
              }));
    // Only a rescorer in debug mode writes them.
    const auto quiet = captureJournal([] {
        rescorerWithoutTokenizer().checkStopwordRules("the", 1, {"the"}, "Thé", {}, 1.0f);
        rescorerWithoutTokenizer().checkLengthRatioRules("cat", "Kubernetes", 0.7f, 0.6f);
    });
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(messagesOf(*quiet, "VocabularyRescorer").empty());
}

} // namespace
