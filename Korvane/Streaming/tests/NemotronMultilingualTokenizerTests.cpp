/*
 * Pins how token ids become text and a detected language. A tokenizer is built from a small JSON
 * table of pieces and a separate set of tag ids; the set alone decides what is a tag, whatever a
 * piece looks like. Tags vanish from the text, and the first one with a piece names the language.
 */
#include "Korvane/Streaming/NemotronMultilingualTokenizer.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using korvane::NemotronMultilingualDecoded;
using korvane::NemotronMultilingualTokenizer;
using platform::testing::TemporaryDirectory;

namespace {

// Ids 1 and 2 are tags of es and de, 3 a tag without a piece, 4 the "<>"
// tag, 5 a tag without brackets; 20 has a tag's piece but is no tag.
constexpr const char* vocabulary = R"({"1": "<es>", "2": "<de>", "4": "<>", "5": "xx",
    "10": "\u2581a", "11": "\u2581b", "12": "\u2581hello", "13": "\u2581", "14": "\u2581world",
    "15": "!\n", "16": "\t", "20": "<fr>", "21": "<", "22": "de"})";

NemotronMultilingualTokenizer multilingualTokenizerOf(const TemporaryDirectory& tmp, const std::string& json,
                                                      std::set<std::int64_t> tags) {
    const auto path = tmp.path() / "tokenizer.json";
    platform::foundation::writeFileAtomically(json, path);
    return NemotronMultilingualTokenizer(path, std::move(tags));
}

TEST(NemotronMultilingualTokenizerTest, DecodesTextWithoutTagsAndDetectsTheFirstLanguage) {
    TemporaryDirectory tmp;
    const auto tokenizer = multilingualTokenizerOf(tmp, vocabulary, {1, 2, 3, 4, 5});
    struct Case {
        std::vector<std::int64_t> ids;
        NemotronMultilingualDecoded decoded;
    };
    // In the first case the pieces join to " a b" and lose the leading space; the second tag is
    // removed as well but does not replace "es". The "<>" tag detects an empty language, which
    // differs from none and still blocks later tags. In "hello world" the lone marker piece would
    // give two spaces, so runs of spaces must collapse to one.
    for (const Case& c : std::vector<Case>{
             {{1, 10, 2, 11}, {"a b", "es"}},
             // A tag without a piece leaves the language to a later tag.
             {{3, 10, 2, 11}, {"a b", "de"}},
             {{4, 10}, {"a", ""}},
             {{5, 10, 1}, {"a", "xx"}},
             {{12, 13, 14}, {"hello world", std::nullopt}},
             // Ids without a piece are skipped; a non-tag id with a tag's
             // piece is text.
             {{10, 999, 13087, 11}, {"a b", std::nullopt}},
             {{20, 10}, {"<fr> a", std::nullopt}},
             // Only spaces and tabs are trimmed: the line break stays.
             {{16, 10, 15, 16}, {"a!\n", std::nullopt}},
             {{}, {"", std::nullopt}},
         }) {
        const NemotronMultilingualDecoded decoded = tokenizer.decode(c.ids);
        EXPECT_EQ(decoded.text, c.decoded.text) << ::testing::PrintToString(c.ids);
        EXPECT_EQ(decoded.detectedLanguage, c.decoded.detectedLanguage) << ::testing::PrintToString(c.ids);
    }
    // The raw piece keeps its word marker and brackets, even for a tag; an id without a piece
    // gives nothing.
    EXPECT_EQ(tokenizer.rawToken(12), "\u2581hello");
    EXPECT_EQ(tokenizer.rawToken(2), "<de>");
    EXPECT_EQ(tokenizer.rawToken(3), std::nullopt);
}

TEST(NemotronMultilingualTokenizerTest, LanguageTagIdsComeOnlyFromTheTagSet) {
    TemporaryDirectory tmp;
    const auto tokenizer = multilingualTokenizerOf(tmp, vocabulary, {1, 2});
    // The name is compared with the piece stripped of its brackets, and case matters. "fr" finds
    // nothing because id 20 is outside the tag set, as is the only "<de>" in the last table.
    EXPECT_EQ(tokenizer.langTagTokenId("de"), 2);
    EXPECT_EQ(tokenizer.langTagTokenId("es"), 1);
    EXPECT_EQ(tokenizer.langTagTokenId("DE"), std::nullopt);
    EXPECT_EQ(tokenizer.langTagTokenId("fr"), std::nullopt);
    EXPECT_EQ(multilingualTokenizerOf(tmp, R"({"20": "<de>"})", {1, 2}).langTagTokenId("de"), std::nullopt);

    struct Case {
        const char* text;
        const char* stripped;
    };
    // Brackets go only as a pair. A lone "<" stays, as one character cannot be both ends, while
    // "<>" leaves an empty text.
    for (const Case& c :
         std::vector<Case>{{"<de>", "de"}, {"<", "<"}, {"de", "de"}, {"<>", ""}, {"<de", "<de"}, {"", ""}})
        EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(c.text), c.stripped) << c.text;
}

// A missing file and truncated JSON surface as the exceptions of the file layer and the parser,
// not as an empty tokenizer.
TEST(NemotronMultilingualTokenizerTest, FailuresOfTheTableReachTheCaller) {
    TemporaryDirectory tmp;
    EXPECT_THROW(NemotronMultilingualTokenizer(tmp.path() / "missing.json", {}), platform::foundation::PosixError);
    EXPECT_THROW(multilingualTokenizerOf(tmp, "{\"1\": ", {}), platform::foundation::JsonDecodingError);
}

} // namespace
