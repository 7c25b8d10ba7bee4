/*
 * Checks how a custom vocabulary is read from a plain list or from JSON, cleaned term by term,
 * written back and given CTC token ids. The tests write a file into the fixture's temporary
 * folder, load it into a context and compare terms and thresholds. The two readers differ: the
 * plain list cleans silently and gives its terms the weight 10, while the JSON reader logs
 * warnings and leaves an absent weight empty. Token ids are filled in by a separate step that
 * takes the encoding function as an argument, and a config, unlike a context, remembers which
 * thresholds were left out.
 */
#include "Korvane/VocabularyBoosting/CtcTokenizer.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyConfig.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"
#include "Korvane/VocabularyBoosting/tests/TokenizerFixture.h"

#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/foundation/PosixError.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace korvane {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the term's own namespace.
// Failed comparisons then show a term as JSON and not as raw bytes.
void PrintTo(const CustomVocabularyTerm& term, std::ostream* out) {
    *out << platform::foundation::writeJson(term.toJson());
}

} // namespace korvane

namespace {

using korvane::CustomVocabularyConfig;
using korvane::CustomVocabularyContext;
using korvane::CustomVocabularyTerm;
using platform::log::testing::captureJournal;
using Aliases = std::optional<std::vector<std::string>>;
using Ids = std::vector<std::int64_t>;

class CustomVocabularyTest : public ::testing::Test {
protected:
    // Binary mode keeps the bytes as given, which the tests on line breaks and encodings need. A
    // second write under the same name replaces the first, and the stream closes on return, before
    // a loader opens the file.
    std::filesystem::path write(std::string_view content, const std::string& name = "vocabulary.txt") {
        const auto file = folder_ / name;
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        stream << content;
        return file;
    }

    static std::vector<std::string> texts(const CustomVocabularyContext& context) {
        std::vector<std::string> result;
        for (const auto& term : context.terms) result.push_back(term.text());
        return result;
    }

    // Checks category and priority of each captured entry along the way, so a stray entry from
    // elsewhere fails the test. The messages come back in journal order.
    static std::vector<std::string> warnings(const platform::log::testing::JournalCapture& capture) {
        std::vector<std::string> result;
        for (auto entry : capture.entries) {
            EXPECT_EQ(entry["LOG_CATEGORY"], "CustomVocabulary");
            EXPECT_EQ(entry["PRIORITY"], "3"); // warnings go to the journal at priority 3
            result.push_back(entry["MESSAGE"]);
        }
        return result;
    }

    // The thresholds of a context whose file sets none. EXPECT_EQ compares exactly, so the f
    // suffixes matter: 0.52f is not equal to the double 0.52.
    static void expectDefaultThresholds(const CustomVocabularyContext& context) {
        EXPECT_EQ(context.alpha, 0.5f);
        EXPECT_EQ(context.minCtcScore, -12.0f);
        EXPECT_EQ(context.minSimilarity, 0.52f);
        EXPECT_EQ(context.minCombinedConfidence, 0.54f);
        EXPECT_EQ(context.minTermLength, 3);
    }

    platform::testing::TemporaryDirectory folder_;
};

TEST_F(CustomVocabularyTest, SimpleListReadsTermsAliasesAndComments) {
    // The first colon ends the term, commas split the aliases, and blank aliases are dropped. A #
    // starts a comment only as the first character after blanks, so "a # b" is a term. ":x" has no
    // term and vanishes, and "a:b:c" has the alias "b:c". Eight lines thus give five terms.
    const auto file = write("term: k8s, kube ,  , cube\n"
                            "#x\n"
                            "   # indented comment\n"
                            "a # b\n"
                            ":x\n"
                            "a:\n"
                            "a:b:c\n"
                            "  Big Apple \t: NYC,\tGotham\t\n");
    const auto context = CustomVocabularyContext::loadFromSimpleFormat(file);
    // Both "a" lines stay as terms of their own: duplicates are neither merged nor dropped. "a:"
    // equals a term built without aliases.
    const std::vector<CustomVocabularyTerm> expected = {
        CustomVocabularyTerm("term", 10.0f, std::vector<std::string>{"k8s", "kube", "cube"}),
        CustomVocabularyTerm("a # b", 10.0f),
        CustomVocabularyTerm("a", 10.0f),
        CustomVocabularyTerm("a", 10.0f, std::vector<std::string>{"b:c"}),
        CustomVocabularyTerm("Big Apple", 10.0f, std::vector<std::string>{"NYC", "Gotham"}),
    };
    EXPECT_EQ(context.terms, expected);
    expectDefaultThresholds(context);
    EXPECT_EQ(context.terms[0].textLowercased(), "term");
    EXPECT_FALSE(context.terms[0].tokenIds());
    EXPECT_FALSE(context.terms[0].ctcTokenIds());
    EXPECT_FALSE(context.terms[0].minSimilarity());
}

TEST_F(CustomVocabularyTest, SimpleListSplitsAtEveryKindOfLineBreak) {
    // Splitting at \n alone would leave most of these words glued together. The blank lines before
    // "nine" give no terms, so nine remain.
    const auto file = write("one\r\ntwo\u2028three\u0085four\rfive\vsix\fseven\u2029eight\n\n\r\nnine");
    EXPECT_EQ(texts(CustomVocabularyContext::loadFromSimpleFormat(file)),
              (std::vector<std::string>{"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"}));
}

TEST_F(CustomVocabularyTest, SimpleListChecksTermsSilently) {
    // Control characters are removed, not replaced by a space, so "New\tYork" becomes "NewYork".
    // The zero-width space U+200B is kept, even as a whole alias. Nothing is left of the third
    // line's term after cleaning, so it goes together with its alias "ghost".
    const auto file = write("New\tYork: Big\tApple, \u200B\n"
                            "Zo\u00EB\n"
                            "\u00A0\t\u00A0: ghost\n");
    auto capture = captureJournal([&] { CustomVocabularyContext::loadFromSimpleFormat(file); });
    // Loads again outside the capture, because the capture may be null; the terms are then checked
    // in either case.
    const auto context = CustomVocabularyContext::loadFromSimpleFormat(file);
    const std::vector<CustomVocabularyTerm> expected = {
        CustomVocabularyTerm("NewYork", 10.0f, std::vector<std::string>{"BigApple", "\u200B"}),
        CustomVocabularyTerm("Zo\u00EB", 10.0f),
    };
    EXPECT_EQ(context.terms, expected);
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_TRUE(capture->entries.empty());
    EXPECT_EQ(capture->standardError, "");
}

TEST_F(CustomVocabularyTest, SimpleListFailsOnTextThatIsNotUtf8AndDropsAByteOrderMark) {
    try {
        // Byte E9 opens a three-byte sequence in UTF-8, but a line feed follows, so the text is
        // invalid. The whole file is refused, not just the line.
        CustomVocabularyContext::loadFromSimpleFormat(write("caf\xE9\n"));
        ADD_FAILURE() << "read Latin-1 text";
    } catch (const platform::foundation::PosixError& error) {
        EXPECT_EQ(error.code(), EILSEQ);
    }
    EXPECT_THROW(CustomVocabularyContext::loadFromSimpleFormat(folder_ / "missing.txt"),
                 platform::foundation::PosixError);
    // Had the byte order mark been kept, it would be part of the first term, and "Kubernetes"
    // would not match.
    EXPECT_EQ(texts(CustomVocabularyContext::loadFromSimpleFormat(write("\uFEFFKubernetes\nkubectl\n"))),
              (std::vector<std::string>{"Kubernetes", "kubectl"}));
}

TEST_F(CustomVocabularyTest, JsonLoaderLogsTheTermCheckAndSkipsEmptyTerms) {
    const auto file = write(R"({"terms": [
        {"text": "New\tYork", "aliases": ["Big\tApple", "\t", "ok"]},
        {"text": "New York", "aliases": ["\n"]},
        {"text": "a\u200Bb"},
        {"text": "Zo\u00EB"},
        {"text": "Zoe\u0308"},
        {"text": "Caf\u00E9"},
        {"text": "R2-D2"},
        {"text": "O'Brien-Smith"},
        {"text": "\t"},
        {"text": ""}
    ]})",
                            "vocabulary.json");
    auto capture = captureJournal([&] { CustomVocabularyContext::load(file); });
    const auto context = CustomVocabularyContext::load(file);
    EXPECT_EQ(texts(context), (std::vector<std::string>{"NewYork", "New York", "a\u200Bb", "Zo\u00EB", "Zoe\u0308",
                                                        "Caf\u00E9", "R2-D2", "O'Brien-Smith"}));
    // Aliases are cleaned like terms, and the one that becomes empty is dropped, but no warning is
    // logged for any of them.
    EXPECT_EQ(context.terms[0].aliases(), (Aliases{{"BigApple", "ok"}}));
    // The sole alias is empty after cleaning, which leaves no list at all, not an empty one.
    EXPECT_EQ(context.terms[1].aliases(), std::nullopt);
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // A warning quotes the term as it stood before cleaning and does not by itself drop it. "\t"
    // gets two entries, the check and the skip; "" gets just the skip. "O'Brien-Smith" passes
    // without remark, so in "R2-D2" it is the digits, not the hyphen, that count as unusual.
    EXPECT_EQ(warnings(*capture), (std::vector<std::string>{
                                      "Term 'New\tYork': contains control characters",
                                      "Term 'a\u200Bb': contains control characters, contains unusual characters",
                                      "Term 'Zo\u00EB': contains diacritics - consider adding ASCII alias",
                                      "Term 'Zoe\u0308': contains diacritics - consider adding ASCII alias",
                                      "Term 'Caf\u00E9': contains diacritics - consider adding ASCII alias",
                                      "Term 'R2-D2': contains numbers, contains unusual characters",
                                      "Term '\t': contains control characters",
                                      "Term '\t' is empty after sanitization, skipping",
                                      "Term '' is empty after sanitization, skipping",
                                  }));
}

TEST_F(CustomVocabularyTest, JsonLoaderClampsTermSimilarityAndFillsMissingThresholds) {
    // Similarity is limited to 0 through 1, so 1.7 becomes 1 and -0.2 becomes 0, but a weight of
    // -3.5 passes unchanged. A null alias list counts as absent, and unknown keys are ignored at
    // both levels.
    const auto onlyTerms = CustomVocabularyContext::load(write(R"({"terms": [
        {"text": "alpha", "minSimilarity": 1.7, "weight": -3.5, "tokenIds": [4, 5], "ctcTokenIds": [6]},
        {"text": "beta", "minSimilarity": -0.2, "aliases": null},
        {"text": "gamma", "minSimilarity": 0.25, "unknown": true}
    ], "comment": "ignored"})",
                                                               "vocabulary.json"));
    // Absent weights are expected as nullopt here, not as the 10 that a plain list assigns.
    const std::vector<CustomVocabularyTerm> expected = {
        CustomVocabularyTerm("alpha", -3.5f, std::nullopt, Ids{4, 5}, Ids{6}, 1.0f),
        CustomVocabularyTerm("beta", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.0f),
        CustomVocabularyTerm("gamma", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.25f),
    };
    EXPECT_EQ(onlyTerms.terms, expected);
    expectDefaultThresholds(onlyTerms);

    // A null threshold falls back to its default, 0.52 for minSimilarity, and the integer -9 is
    // accepted for a floating-point field. An empty list of terms is valid.
    const auto withThresholds =
        CustomVocabularyContext::load(write(R"({"terms": [], "alpha": 0.7, "minCtcScore": -9, "minSimilarity": null,
                  "minCombinedConfidence": 0.6, "minTermLength": 5})",
                                            "thresholds.json"));
    EXPECT_TRUE(withThresholds.terms.empty());
    EXPECT_EQ(withThresholds.alpha, 0.7f);
    EXPECT_EQ(withThresholds.minCtcScore, -9.0f);
    EXPECT_EQ(withThresholds.minSimilarity, 0.52f);
    EXPECT_EQ(withThresholds.minCombinedConfidence, 0.6f);
    EXPECT_EQ(withThresholds.minTermLength, 5);
}

TEST_F(CustomVocabularyTest, JsonLoaderFailsWholeOnAnyMalformedPart) {
    // One bad term rejects the whole document, even beside a good one. The key "terms" must be
    // present and not null, integer fields refuse 1.5 and 2.5, and the top level has to be an
    // object.
    const std::vector<std::string> documents = {
        R"({"terms": [{"text": "fine"}, {"weight": 2}]})",
        R"({"terms": null})",
        R"({"alpha": 0.5})",
        R"({"terms": [{"text": "x", "weight": "heavy"}]})",
        R"({"terms": [{"text": "x", "tokenIds": [1.5]}]})",
        R"({"terms": [], "minTermLength": 2.5})",
        R"({"terms": [)",
        R"(["fine"])",
    };
    for (const auto& document : documents) {
        EXPECT_THROW(CustomVocabularyContext::load(write(document, "bad.json")),
                     platform::foundation::JsonDecodingError)
            << document;
    }
    // A file that cannot be opened raises a different type from malformed content, so callers can
    // tell the two apart.
    EXPECT_THROW(CustomVocabularyContext::load(folder_ / "missing.json"), platform::foundation::PosixError);
}

TEST_F(CustomVocabularyTest, EncodingWritesOnlyPresentKeysAndReadsBack) {
    CustomVocabularyConfig config;
    config.minTermLength = 4;
    config.terms = {
        CustomVocabularyTerm("Kubernetes"),
        CustomVocabularyTerm("kubectl", 2.0f, std::vector<std::string>{"kube control"}, Ids{1}, Ids{2, 3}, 0.75f)};
    const auto json = platform::foundation::encodeJson(config);
    // Keys are expected in alphabetical order, and unset fields are left out instead of being
    // written as null. 2.0 is written as 2, and 0.75 has an exact binary form, so no rounding
    // digits appear.
    EXPECT_EQ(platform::foundation::writeJson(json),
              R"({"minTermLength":4,"terms":[{"text":"Kubernetes"},)"
              R"({"aliases":["kube control"],"ctcTokenIds":[2,3],"minSimilarity":0.75,"text":"kubectl",)"
              R"("tokenIds":[1],"weight":2}]})");
    EXPECT_EQ(platform::foundation::decodeJson<CustomVocabularyConfig>(json), config);

    const auto file = write(platform::foundation::writeJson(json), "written.json");
    const auto context = CustomVocabularyContext::load(file);
    EXPECT_EQ(context.terms, config.terms);
    EXPECT_EQ(context.minTermLength, 4);
    // The config left alpha unset and the file does not mention it; the context fills in the
    // default on loading.
    EXPECT_EQ(context.alpha, 0.5f);
}

TEST_F(CustomVocabularyTest, FileFormatIsChosenByTheFirstByteAfterBlanks) {
    // Space, CR, LF and tab are skipped before the deciding byte, here a brace. The expected term
    // has no weight, which confirms that the JSON reader was used.
    const auto json =
        CustomVocabularyContext::loadVocabularyFile(write(" \r\n\t {\"terms\": [{\"text\": \"Velmora\"}]}"));
    EXPECT_EQ(json.terms, (std::vector<CustomVocabularyTerm>{CustomVocabularyTerm("Velmora")}));

    // Both are plain lists: the array's line and the marked object's line
    // become terms of their own.
    EXPECT_EQ(texts(CustomVocabularyContext::loadVocabularyFile(write("[\"Velmora\"]"))),
              (std::vector<std::string>{"[\"Velmora\"]"}));
    // The byte order mark precedes the brace, so the deciding byte is not a brace and the file is
    // read as a list. Its one line splits at the first colon into a single term, and the weight of
    // 10 is the sign of the list reader.
    const auto marked = CustomVocabularyContext::loadVocabularyFile(write("\uFEFF{\"terms\": []}"));
    ASSERT_EQ(marked.terms.size(), 1u);
    EXPECT_EQ(marked.terms[0].weight(), 10.0f);

    // A file with no deciding byte is not an error: it gives no terms and the default thresholds.
    for (std::string_view blank : {"", " \n\t\r\n"}) {
        const auto context = CustomVocabularyContext::loadVocabularyFile(write(blank));
        EXPECT_TRUE(context.terms.empty());
        expectDefaultThresholds(context);
    }
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(folder_ / "missing.txt"),
                 platform::foundation::PosixError);
}

TEST_F(CustomVocabularyTest, TokenizingFillsOnlyMissingCtcIds) {
    korvane::testing::writeTokenizerJson(folder_ / "model", korvane::testing::smallBpeTokenizerJson);
    const auto tokenizer = korvane::CtcTokenizer::load(folder_ / "model");
    // Encodes without the word-start mark, unlike loadWithCtcTokens, so "ab" would give 6 here and
    // not 10.
    const auto encode = [&](const std::string& text) { return tokenizer->encodeWithoutBoundary(text); };

    CustomVocabularyContext complete;
    complete.minTermLength = 7;
    // The ids 9 and 3 are not what this encoder gives for the two texts, so encoding them again
    // would show up in the comparison. minTermLength is 7, yet both shorter terms stay: this step
    // does not filter by length.
    complete.terms = {CustomVocabularyTerm("abc", 1.0f, std::nullopt, std::nullopt, Ids{9}),
                      CustomVocabularyTerm("cd", std::nullopt, std::nullopt, std::nullopt, Ids{3})};
    const auto unchanged = complete.tokenizingMissingCtcTokens(encode);
    EXPECT_EQ(unchanged.context, complete);
    EXPECT_EQ(unchanged.tokenized, 0);
    EXPECT_TRUE(unchanged.dropped.empty());

    CustomVocabularyContext mixed;
    mixed.alpha = 0.9f;
    // Four cases: ids missing, a text that encodes to nothing, an empty id list, and ids already
    // present. The empty list counts as missing, so "cd" gets 4, 5, while 42 is kept as it is.
    mixed.terms = {CustomVocabularyTerm("ABC", 3.0f, std::vector<std::string>{"a b c"}, Ids{1}, std::nullopt, 0.6f),
                   CustomVocabularyTerm("", 2.0f),
                   CustomVocabularyTerm("cd", std::nullopt, std::nullopt, std::nullopt, Ids{}),
                   CustomVocabularyTerm("ab", std::nullopt, std::nullopt, std::nullopt, Ids{42})};
    const auto result = mixed.tokenizingMissingCtcTokens(encode);
    const std::vector<CustomVocabularyTerm> expected = {
        CustomVocabularyTerm("ABC", 3.0f, std::vector<std::string>{"a b c"}, Ids{1}, Ids{6, 4}, 0.6f),
        CustomVocabularyTerm("cd", std::nullopt, std::nullopt, std::nullopt, Ids{4, 5}),
        CustomVocabularyTerm("ab", std::nullopt, std::nullopt, std::nullopt, Ids{42}),
    };
    EXPECT_EQ(result.context.terms, expected);
    EXPECT_EQ(result.context.alpha, 0.9f);
    // Counts "ABC" and "cd", the terms that received new ids. The dropped term and the one that
    // kept its 42 are not included.
    EXPECT_EQ(result.tokenized, 2);
    EXPECT_EQ(result.dropped, (std::vector<std::string>{""}));
}

TEST(CustomVocabularyTermTest, ClampsSimilarityAndLowerCasesText) {
    // Ordered comparisons with NaN are false, so a plain clamp would let it through; the term has
    // to turn it into 0 separately.
    EXPECT_EQ(CustomVocabularyTerm("x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nanf(""))
                  .minSimilarity(),
              0.0f);
    EXPECT_EQ(CustomVocabularyTerm("x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.3f).minSimilarity(),
              0.3f);
    // Lower-casing reaches beyond ASCII, as É becomes é, while ß is left alone and not expanded to
    // "ss". The huge weight shows that weights have no upper limit here.
    const CustomVocabularyTerm term("ÉCOLE Straße", 1e9f);
    EXPECT_EQ(term.textLowercased(), "école straße");
    EXPECT_EQ(term.weight(), 1e9f);
}

} // namespace
