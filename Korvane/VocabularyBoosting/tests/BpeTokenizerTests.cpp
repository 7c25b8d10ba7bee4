#include "Korvane/VocabularyBoosting/BpeTokenizer.h"
#include "Korvane/VocabularyBoosting/tests/TokenizerFixture.h"

#include "platform/foundation/JsonCodingError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using korvane::BpeTokenizer;
using korvane::BpeTokenizerError;
using korvane::testing::smallBpeTokenizerJson;
using korvane::testing::writeTokenizerJson;
using Ids = std::vector<std::int64_t>;

std::shared_ptr<BpeTokenizer> loadFrom(const platform::testing::TemporaryDirectory& folder, std::string_view json) {
    writeTokenizerJson(folder.path(), json);
    return BpeTokenizer::load(folder.path());
}

TEST(BpeTokenizerTest, EncodesWithRanksCaseFoldingAndWordMarks) {
    platform::testing::TemporaryDirectory folder;
    auto tokenizer = loadFrom(folder, smallBpeTokenizerJson);
    struct Case {
        std::string text;
        bool boundary;
        Ids expected;
    };
    const std::vector<Case> cases = {
        // (a, b) outranks (b, c): ab + c, never a + bc.
        {"abc", false, {6, 4}},
        // The space becomes the word-start mark, and "▁ c" joins across it.
        {"Ab Cd", false, {6, 8, 5}},
        {"Ab Cd", true, {10, 8, 5}},
        // Fullwidth capitals fold to the ASCII letters.
        {"\uFF21\uFF22", false, {6}},
        {"", false, {}},
        {"", true, {1}},
        // Nothing in either table: "<unk>".
        {"z", false, {0}},
        // A base letter with its combining mark is one symbol, unknown here.
        {"a\u0301b", false, {0, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenizer->encode(c.text, true, c.boundary), c.expected) << c.text << " boundary " << c.boundary;
        EXPECT_EQ(tokenizer->encode(c.text, false, c.boundary), c.expected) << c.text << " without special tokens";
    }
}

TEST(BpeTokenizerTest, MergesEveryOccurrenceOfTheChosenPairInOnePass) {
    platform::testing::TemporaryDirectory folder;
    auto tokenizer = loadFrom(folder, R"({"model": {"type": "BPE",
        "vocab": {"a": 1, "aa": 2, "aaaa": 3, "b": 4},
        "merges": ["a a", "aa aa", "a a"]}})");
    // Three a's: the doubled symbol and the single one.
    EXPECT_EQ(tokenizer->encode("aaa", true, false), (Ids{2, 1}));
    // Both pairs of "aabaa" merge in the same pass; "aaaaa" goes on to merge
    // the two doubled symbols and leaves the fifth letter alone.
    EXPECT_EQ(tokenizer->encode("aabaa", true, false), (Ids{2, 4, 2}));
    EXPECT_EQ(tokenizer->encode("aaaaa", true, false), (Ids{3, 1}));
}

TEST(BpeTokenizerTest, AddedTokensWinOnlyAsWholeFinalSymbols) {
    platform::testing::TemporaryDirectory folder;
    auto tokenizer = loadFrom(folder, R"({
        "added_tokens": [{"content": "ab", "id": 50}, {"content": "xy", "id": 51},
                         {"content": "<unk>", "id": 99}, {"content": "ab", "id": 52},
                         {"id": 53}, {"content": "c"}],
        "model": {"type": "BPE", "vocab": {"<unk>": 0, "a": 1, "b": 2, "ab": 3, "x": 4, "y": 5, "c": 6},
                  "merges": ["a b"]}})");
    // The later "ab" entry replaces the earlier one and beats the vocabulary.
    EXPECT_EQ(tokenizer->encode("ab", true, false), (Ids{52}));
    // "xy" is never formed by the merges, so its added token never applies.
    EXPECT_EQ(tokenizer->encode("xy", true, false), (Ids{4, 5}));
    // An added "<unk>" comes before the vocabulary's.
    EXPECT_EQ(tokenizer->encode("q", true, false), (Ids{99}));
    EXPECT_EQ(tokenizer->encode("c", true, false), (Ids{6}));
}

TEST(BpeTokenizerTest, UnknownSymbolsFallBackToZeroWithoutAnyUnknownToken) {
    platform::testing::TemporaryDirectory withVocabUnk;
    EXPECT_EQ(loadFrom(withVocabUnk, R"({"model": {"type": "BPE", "vocab": {"a": 1, "<unk>": 9}, "merges": []},
                                        "added_tokens": "not a list"})")
                  ->encode("ab", true, false),
              (Ids{1, 9}));
    platform::testing::TemporaryDirectory withoutUnk;
    EXPECT_EQ(loadFrom(withoutUnk, R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": []}})")
                  ->encode("ab", true, true),
              (Ids{0, 1, 0}));
}

TEST(BpeTokenizerTest, MergeEntriesSplitAtTheFirstSpaceAfterTheLeftText) {
    platform::testing::TemporaryDirectory folder;
    // "ab" and "a " are skipped, "a  b" pairs "a" with " b" (which no symbol
    // can equal), and " b c" pairs "b" with "c".
    auto tokenizer = loadFrom(folder, R"({"model": {"type": "BPE",
        "vocab": {"a": 1, "b": 2, "c": 3, "ab": 4, "bc": 5},
        "merges": ["ab", "a ", "", "a  b", " b c"]}})");
    EXPECT_EQ(tokenizer->encode("ab", true, false), (Ids{1, 2}));
    EXPECT_EQ(tokenizer->encode("abc", true, false), (Ids{1, 5}));
}

TEST(BpeTokenizerTest, LoadingFailuresNameTheirCause) {
    struct Case {
        std::string json;
        BpeTokenizerError::Kind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": [["a", "b"]]}})",
         BpeTokenizerError::Kind::missingField, "Missing required field: model.merges"},
        {R"({"model": {"type": "bpe", "vocab": {"a": 1}, "merges": []}})",
         BpeTokenizerError::Kind::unsupportedTokenizerType,
         "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
        {R"([{"model": {}}])", BpeTokenizerError::Kind::invalidJSON, "Invalid JSON: Root is not a dictionary"},
        {R"({"model": "BPE"})", BpeTokenizerError::Kind::missingField, "Missing required field: model"},
        {R"({"model": {"type": 1}})", BpeTokenizerError::Kind::missingField, "Missing required field: model.type"},
        {R"({"model": {"type": "BPE", "vocab": {"a": 1.5}, "merges": []}})", BpeTokenizerError::Kind::missingField,
         "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", "vocab": {"a": 1}}})", BpeTokenizerError::Kind::missingField,
         "Missing required field: model.merges"},
    };
    for (const auto& c : cases) {
        platform::testing::TemporaryDirectory folder;
        writeTokenizerJson(folder.path(), c.json);
        try {
            BpeTokenizer::load(folder.path());
            ADD_FAILURE() << "loaded " << c.json;
        } catch (const BpeTokenizerError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.json;
            EXPECT_EQ(error.localizedDescription(), c.message);
        }
    }
}

TEST(BpeTokenizerTest, MissingFileAndParserErrorsReachTheCaller) {
    platform::testing::TemporaryDirectory folder;
    try {
        BpeTokenizer::load(folder.path());
        ADD_FAILURE() << "loaded from an empty folder";
    } catch (const BpeTokenizerError& error) {
        EXPECT_EQ(error.kind(), BpeTokenizerError::Kind::fileNotFound);
        EXPECT_EQ(error.localizedDescription(), "tokenizer.json not found at " + (folder / "tokenizer.json").string());
    }
    for (std::string_view notAnObject : {"42", "{\"model\": ", "\"BPE\""}) {
        writeTokenizerJson(folder.path(), notAnObject);
        EXPECT_THROW(BpeTokenizer::load(folder.path()), platform::foundation::JsonDecodingError) << notAnObject;
    }
}

} // namespace
