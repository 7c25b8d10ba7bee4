/*
 * Writes small ARPA texts into a temporary folder, loads them with ARPALanguageModel and compares
 * the unigram and bigram tables, the logged warnings and the scores with expected values. Several
 * tests share one sample text that mixes regular and irregular lines. Files hold base-10
 * logarithms while the model holds natural ones, so expectations are written as the file's number
 * times a common factor.
 */
#include "Korvane/VocabularyBoosting/ARPAError.h"
#include "Korvane/VocabularyBoosting/ARPALanguageModel.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using korvane::ARPAError;
using korvane::ARPALanguageModel;
using platform::log::testing::captureJournal;
using Entry = ARPALanguageModel::Entry;

// Expected values repeat the conversion in float with this same factor, because the comparisons
// are mostly exact.
constexpr float k = ARPALanguageModel::log10ToNat;

// Gives each test its own folder and flattens the model's tables into ordered maps, which compare
// as a whole and print in a stable order.
class ARPALanguageModelTest : public ::testing::Test {
protected:
    // Binary mode keeps "\r\n" and stray bytes exactly as given. The stream closes on return, so
    // the content is on disk before the caller loads it. A second write under the same name
    // replaces the first.
    std::filesystem::path write(std::string_view content, const std::string& name = "model.arpa") {
        const auto file = folder_ / name;
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        stream << content;
        return file;
    }

    static std::map<std::string, Entry> unigrams(const ARPALanguageModel& model) {
        return {model.unigrams.begin(), model.unigrams.end()};
    }

    // The model nests words under their history; here "hello world" becomes the single key
    // {"hello", "world"}.
    static std::map<std::pair<std::string, std::string>, Entry> bigrams(const ARPALanguageModel& model) {
        std::map<std::pair<std::string, std::string>, Entry> result;
        for (const auto& [history, words] : model.bigrams) {
            for (const auto& [word, entry] : words) result[{history, word}] = entry;
        }
        return result;
    }

    // Also checks that each captured entry carries the model's category and priority 3, the syslog
    // level for errors, so callers compare only the messages.
    static std::vector<std::string> warnings(const platform::log::testing::JournalCapture& capture) {
        std::vector<std::string> result;
        for (auto entry : capture.entries) {
            EXPECT_EQ(entry["LOG_CATEGORY"], "ARPALanguageModel");
            EXPECT_EQ(entry["PRIORITY"], "3");
            result.push_back(entry["MESSAGE"]);
        }
        return result;
    }

    platform::testing::TemporaryDirectory folder_;
};

// Besides plain entries this holds fields split by spaces, a back-off that is not a number, a
// 2-gram line with one word, a 3-gram section and an entry after the end mark.
constexpr std::string_view fullModel = "\\data\\\n"
                                       "ngram 1=3\n"
                                       "ngram 2=2\n"
                                       "ngram 3=1\n"
                                       "\n"
                                       "\\1-grams:\n"
                                       "-1\t<s>\t-0.5\n"
                                       "-1.5\thello\n"
                                       "  -2 world   -0.25  \n"
                                       "-3\tlater\tnot-a-number\n"
                                       "\n"
                                       "\\2-grams:\n"
                                       "-0.5\thello world\t-0.1\n"
                                       "-0.75 <s> hello\n"
                                       "-0.2\tlonely\n"
                                       "\n"
                                       "\\3-grams:\n"
                                       "-0.1\t<s> hello world\n"
                                       "\n"
                                       "\\end\\\n"
                                       "\\1-grams:\n"
                                       "-1\tafter\n";

TEST_F(ARPALanguageModelTest, LoadsOneAndTwoGramsAsNaturalLogs) {
    const auto model = ARPALanguageModel::load(write(fullModel));
    // An absent or unreadable back-off becomes 0, as for "hello" and "later". "after" must not
    // appear, since it follows the end mark.
    const std::map<std::string, Entry> expectedUnigrams = {
        {"<s>", {-1 * k, -0.5f * k}},
        {"hello", {-1.5f * k, 0.0f}},
        {"world", {-2 * k, -0.25f * k}},
        {"later", {-3 * k, 0.0f}},
    };
    EXPECT_EQ(unigrams(model), expectedUnigrams);
    // Checks the factor itself against a literal, which the other expectations cannot do because
    // they use k on both sides: -1 in base 10 is -2.3025851.
    EXPECT_FLOAT_EQ(model.unigrams.at("<s>").logProb, -2.3025851f);
    // "lonely" is dropped for want of a second word, and the 3-gram leaves no trace.
    const std::map<std::pair<std::string, std::string>, Entry> expectedBigrams = {
        {{"hello", "world"}, {-0.5f * k, -0.1f * k}},
        {{"<s>", "hello"}, {-0.75f * k, 0.0f}},
    };
    EXPECT_EQ(bigrams(model), expectedBigrams);
}

// Entries before the first section are ignored, and "\\2-grams" without its colon opens none. A
// repeated entry replaces the earlier one completely: "one" ends at -2, and "a b" at -3 with the
// back-off of its second line.
TEST_F(ARPALanguageModelTest, SectionsMatchOnlyExactly) {
    const auto model = ARPALanguageModel::load(write("-1\tbefore\n"
                                                     "\\2-grams\n"
                                                     "-1\ta b\n"
                                                     "\\1-grams:\n"
                                                     "-1\tone\n"
                                                     "-2\tone\n"
                                                     "\\2-grams:\n"
                                                     "-1\ta b\n"
                                                     "-3\ta b\t-1\n"));
    EXPECT_EQ(unigrams(model), (std::map<std::string, Entry>{{"one", {-2 * k, 0.0f}}}));
    EXPECT_EQ(bigrams(model), (std::map<std::pair<std::string, std::string>, Entry>{{{"a", "b"}, {-3 * k, -1 * k}}}));
}

TEST_F(ARPALanguageModelTest, LineEndingsDoNotChangeTheModel) {
    std::string crlf;
    // A carriage return left on the line would end up in the key, as "hello\r", and the tables
    // would differ.
    for (const char c : fullModel) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The last line has no line end and must still be read.
    std::string unterminated = "\\1-grams:\n-1\thello\n-2\tworld";
    const auto plain = ARPALanguageModel::load(write(fullModel));
    const auto windows = ARPALanguageModel::load(write(crlf, "crlf.arpa"));
    EXPECT_EQ(unigrams(windows), unigrams(plain));
    EXPECT_EQ(bigrams(windows), bigrams(plain));
    const auto last = ARPALanguageModel::load(write(unterminated, "last.arpa"));
    EXPECT_EQ(unigrams(last), (std::map<std::string, Entry>{{"hello", {-1 * k, 0.0f}}, {"world", {-2 * k, 0.0f}}}));
}

TEST_F(ARPALanguageModelTest, ReadsLinesAcrossTheChunkBoundary) {
    std::string content = "\\data\\\n\\1-grams:\n";
    int index = 0;
    // Grows the text to at least 196608 bytes, three times 65536, so that lines straddle several
    // chunk edges.
    while (content.size() < 3 * 65536) {
        content += "-1.5\tword" + std::to_string(index) + "\t-0.5\n";
        ++index;
    }
    // The line holding byte 65535 must go on past it.
    ASSERT_NE(content[65535], '\n');
    const auto model = ARPALanguageModel::load(write(content));
    // Every word is distinct, so a line lost or broken at an edge shows up in the count or in the
    // lookup below.
    ASSERT_EQ(model.unigrams.size(), static_cast<std::size_t>(index));
    // Finds the start of the line that holds byte 65535.
    const auto lineStart = content.rfind('\n', 65535) + 1;
    // The text "-1.5" and its tab take five characters. With the line at 100, the word starts at
    // 105; a tab at 110 gives a length of 110 - 100 - 5 = 5, as for "word7".
    const auto word = content.substr(lineStart + 5, content.find('\t', lineStart + 5) - lineStart - 5);
    SCOPED_TRACE(word);
    EXPECT_EQ(model.unigrams.at(word), (Entry{-1.5f * k, -0.5f * k}));
}

TEST_F(ARPALanguageModelTest, MalformedLinesAreSkippedWithAWarning) {
    // Three lines must warn. "quiet" is well formed but outside any section, and is dropped
    // silently; the unreadable back-off of "second" counts as 0, also without a warning. The lone
    // byte C3 is incomplete UTF-8 and appears as U+FFFD in the message.
    const auto file = write("# made by hand\n"
                            "-1\tquiet\n"
                            "\\1-grams:\n"
                            "-1\tfirst\n"
                            "-1\tcaf\xC3\n"
                            "x\ty\n"
                            "-1\tsecond\tz\n"
                            "\\2-grams:\n"
                            "-1\tfirst second\n");
    const auto capture = captureJournal([&] { ARPALanguageModel::load(file); });
    // Without a journal the whole test is skipped, including the table checks below.
    if (!capture) GTEST_SKIP() << "no private journal";
    EXPECT_EQ(warnings(*capture), (std::vector<std::string>{
                                      "Skipping malformed ARPA line: # made by hand",
                                      "Skipping malformed ARPA line: -1\tcaf\uFFFD",
                                      "Skipping malformed ARPA line: x\ty",
                                  }));
    // The load inside the capture discards its model, so the file is loaded again to inspect the
    // tables.
    const auto model = ARPALanguageModel::load(file);
    EXPECT_EQ(unigrams(model), (std::map<std::string, Entry>{{"first", {-1 * k, 0.0f}}, {"second", {-1 * k, 0.0f}}}));
    EXPECT_EQ(bigrams(model),
              (std::map<std::pair<std::string, std::string>, Entry>{{{"first", "second"}, {-1 * k, 0.0f}}}));
}

TEST_F(ARPALanguageModelTest, UnopenableFileThrowsAndEmptyFileGivesEmptyModel) {
    const auto missing = folder_ / "missing.arpa";
    // A folder has to fail in the same way as a missing file.
    for (const auto& path : {missing, folder_.path()}) {
        try {
            ARPALanguageModel::load(path);
            ADD_FAILURE() << "loaded " << path;
        } catch (const ARPAError& error) {
            EXPECT_EQ(error.kind(), ARPAError::Kind::cannotOpen);
            EXPECT_EQ(error.path(), path.string());
            EXPECT_EQ(error.localizedDescription(), "Cannot open ARPA file: " + path.string());
        }
    }
    const auto empty = ARPALanguageModel::load(write(""));
    EXPECT_TRUE(empty.unigrams.empty());
    EXPECT_TRUE(empty.bigrams.empty());
    // An unknown previous word adds no back-off, so only the unknown-word score remains.
    EXPECT_EQ(empty.score("anything", "else"), ARPALanguageModel::unkLogProb);
}

TEST_F(ARPALanguageModelTest, ScoresWithBackOff) {
    const auto model = ARPALanguageModel::load(write(fullModel));
    // A known pair gives its own score. Otherwise the back-off of the previous word is added to
    // the word's unigram score: "world" after "<s>" gives (-0.5 - 2) * k, about -5.76. An unknown
    // previous word adds nothing, and an unknown word counts as -23.026.
    const struct {
        std::string word;
        std::optional<std::string> prev;
        float score;
    } cases[] = {
        {"hello", std::nullopt, -1.5f * k},    {"nobody", std::nullopt, -23.026f},
        {"world", "hello", -0.5f * k},         {"hello", "<s>", -0.75f * k},
        {"world", "<s>", -0.5f * k + -2 * k},  {"nobody", "<s>", -0.5f * k + -23.026f},
        {"world", "hello-not-a-word", -2 * k}, {"hello", "hello", 0.0f + -1.5f * k},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word + " after " + c.prev.value_or("nothing"));
        if (c.prev) {
            EXPECT_EQ(model.score(c.word, std::string_view(*c.prev)), c.score);
        } else {
            EXPECT_EQ(model.score(c.word), c.score);
        }
    }
}

} // namespace
