/*
 * Writes small JSON vocabularies to a temporary folder, loads a Tokenizer from each and checks
 * what it makes of them. The cases follow one table from member names to integer ids, from ids to
 * pieces, and from pieces to decoded text. The last test separates the errors for a file that is
 * absent, cut short or of the wrong shape.
 */
#include "Korvane/Streaming/Tokenizer.h"
#include "Korvane/Streaming/TokenizerError.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using korvane::Tokenizer;
using korvane::TokenizerError;
using platform::testing::TemporaryDirectory;

namespace {

Tokenizer tokenizerOf(const TemporaryDirectory& tmp, const std::string& json) {
    const auto path = tmp.path() / "vocab.json";
    platform::foundation::writeFileAtomically(json, path);
    return Tokenizer(path);
}

TEST(TokenizerTest, DecodesPiecesWithWordStartsAsSpaces) {
    TemporaryDirectory tmp;
    const Tokenizer tokenizer = tokenizerOf(tmp, R"({"5": "\u2581hel", "6": "lo", "7": "\u2581world",
        "9": "a\u2581\u2581b", "10": "<unk>", "11": "\tx\n"})");
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    // Decoding joins the pieces, turns each word mark into a space, then trims the front: 5 and 6
    // give " hello", then "hello". The unknown id 99999 adds nothing and raises no error.
    for (const Case& c : std::vector<Case>{
             {{5, 6, 7}, "hello world"},
             {{5, 99999, 6}, "hello"},
             {{}, ""},
             // Inner spaces stay, and so do angle-bracket pieces the table holds.
             {{9}, "a  b"},
             {{10, 5}, "<unk> hel"},
             // Tabs are trimmed, a line break is not.
             {{11}, "x\n"},
         })
        EXPECT_EQ(tokenizer.decode(c.ids), c.text);
    EXPECT_EQ(tokenizer.piece(5), "\u2581hel");
    EXPECT_EQ(tokenizer.rawToken(7), "\u2581world");
    EXPECT_EQ(tokenizer.piece(99999), std::nullopt);
}

TEST(TokenizerTest, OnlyDecimalMemberNamesBecomeIds) {
    TemporaryDirectory tmp;
    const Tokenizer tokenizer = tokenizerOf(tmp, R"({"+12": "plus", "12": "plain", "x": "ex", " 3": "blank",
        "-4": "minus", "9223372036854775807": "max", "9223372036854775808": "over", "": "empty", "+": "sign"})");
    // The raw table keeps all nine members, while the id table holds three. Both "+12" and "12"
    // parse to 12, and "plain" is the entry that stays.
    EXPECT_EQ(tokenizer.vocab().size(), 9u);
    EXPECT_EQ(tokenizer.vocabulary(),
              (std::map<std::int64_t, std::string>{
                  {-4, "minus"}, {12, "plain"}, {std::numeric_limits<std::int64_t>::max(), "max"}}));
    // Parsing must consume the whole name, so blanks, exponents, hex prefixes and non-ASCII digits
    // yield no id.
    for (const char* name : {"x", " 3", "3 ", "", "+", "1e3", "0x10", "\u0661"})
        EXPECT_EQ(Tokenizer::parseId(name), std::nullopt) << name;
    EXPECT_EQ(Tokenizer::parseId("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Tokenizer::parseId("-9223372036854775809"), std::nullopt);
    EXPECT_EQ(Tokenizer::parseId("+007"), 7);
}

TEST(TokenizerTest, RefusesFilesThatAreNotATableOfPieces) {
    TemporaryDirectory tmp;
    EXPECT_THROW(Tokenizer(tmp.path() / "missing.json"), platform::foundation::PosixError);
    EXPECT_THROW(tokenizerOf(tmp, "{\"5\": "), platform::foundation::JsonDecodingError);
    // These are valid JSON, so the refusal comes from the shape check.
    for (const char* json : {R"(["a", "b"])", R"("text")", R"({"5": 5})", R"({"5": null})", R"({"5": ["a"]})"}) {
        try {
            tokenizerOf(tmp, json);
            ADD_FAILURE() << json;
        } catch (const TokenizerError& error) {
            EXPECT_NE(std::string(error.what()).find("Invalid vocabulary"), std::string::npos);
        }
    }
}

} // namespace
