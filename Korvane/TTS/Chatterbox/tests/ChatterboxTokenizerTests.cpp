#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoTokenizer.h"
#include "Korvane/TTS/Chatterbox/ChatterboxTokenizer.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string malformedText(const std::function<void()>& call) {
    try {
        call();
    } catch (const ChatterboxError& error) {
        if (error.kind() == ChatterboxError::Kind::malformedAsset) return error.text();
        return std::string("other kind: ") + error.what();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no failure";
}

TEST(ChatterboxPuncNormTest, Multilingual) {
    struct Case {
        std::string input;
        std::string output;
    };
    for (const auto& c : {
             Case{"", "You need to add some text for me to talk."},
             Case{"   ", "."},
             Case{"hello  world", "Hello world."},
             Case{"wait...", "Wait,"},
             Case{" hello", "hello."},
             Case{"a : b", "A, b."},
             // Collapsing comes first, so "; " leaves two spaces.
             Case{"one - two; three", "One, two,  three."},
             Case{"\u201Cquoted\u201D \u2018x\u2019", "\"quoted\" 'x'."},
             Case{"dash\u2014and\u2013more", "Dash-and-more."},
             Case{"end\u3002", "End\u3002"},
             Case{"fin\uFF01", "Fin\uFF01"},
             Case{"ok?", "Ok?"},
             Case{"\u00e9t\u00e9\ttab\nline", "\u00c9t\u00e9 tab line."},
             Case{"\u00df", "SS."},
         })
        EXPECT_EQ(ChatterboxTokenizer::puncNorm(c.input), c.output) << c.input;
}

TEST(ChatterboxPuncNormTest, Nano) {
    struct Case {
        std::string input;
        std::string output;
    };
    for (const auto& c : {
             Case{"", "You need to add some text for me to talk."},
             Case{"   ", ""},
             Case{"wait...", "Wait..."},
             Case{"a; b", "A; b."},
             Case{"hi\u2026", "Hi,"},
             Case{"one - two", "One - two."},
             Case{"a : b", "A, b."},
             Case{"end\u3002", "End\u3002."},
             Case{"\u201Cyes\u201D", "\"yes\"."},
         })
        EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(c.input), c.output) << c.input;
}

class TokenizerFiles : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    platform::testing::TemporaryDirectory folder;
};

class ChatterboxTokenizerTest : public TokenizerFiles {
protected:
    ChatterboxTokenizer make(const std::string& vocab, const std::string& merges, const std::string& added) {
        std::string json = R"({"model":{"vocab":)" + vocab;
        if (!merges.empty()) json += R"(,"merges":)" + merges;
        json += "}";
        if (!added.empty()) json += R"(,"added_tokens":)" + added;
        return ChatterboxTokenizer(write("tokenizer.json", json + "}"));
    }
};

const std::string letters = R"({"[UNK]":1,"a":10,"b":11,"c":12,"e":13,"f":14,"r":15,"fr":16,"[":17,"]":18,"ab":19,
    "bc":20,"abc":21,"\u0301":22,".":23})";

TEST_F(ChatterboxTokenizerTest, LanguageTagSpacesAndAddedTokens) {
    const auto tokenizer =
        make(letters, "[]", R"([{"content":"[en]","id":5},{"content":"[S]","id":7},{"content":"[SPACE]","id":6}])");
    // Longest first: the space's "[SPACE]" is not cut at "[S]".
    EXPECT_EQ(tokenizer.encode("a b", "EN"), (std::vector<std::int64_t>{5, 10, 6, 11}));
    EXPECT_EQ(tokenizer.addedTokens()[0].content, "[SPACE]");
    // The text is lower-cased before the split: "[S]" typed by the user is
    // "[s]", which no added token matches.
    EXPECT_EQ(tokenizer.encode("[S]", "en"), (std::vector<std::int64_t>{5, 17, 1, 18}));
    // A tag that is no added token is text: "[", the code, "]", then the word.
    EXPECT_EQ(tokenizer.encode("a", "FR"), (std::vector<std::int64_t>{17, 14, 15, 18, 10}));
    // Lower-cased and decomposed: "É" becomes "e" and a combining acute.
    EXPECT_EQ(tokenizer.encode("\u00c9", "en"), (std::vector<std::int64_t>{5, 13, 22}));
    // Tabs and line breaks match neither alternative and vanish.
    EXPECT_EQ(tokenizer.encode("a\tb\n", "en"), (std::vector<std::int64_t>{5, 10, 11}));
}

TEST_F(ChatterboxTokenizerTest, BytePairMerges) {
    // Unranked pairs leave one id per scalar.
    EXPECT_EQ(make(letters, "[]", "").encode("abc", "en"), (std::vector<std::int64_t>{17, 13, 1, 18, 10, 11, 12}));
    // A string and a pair give the same key; "b c" ranks first, so "abc"
    // becomes "a" + "bc" and never reaches "abc".
    const auto ranked = make(letters, R"(["b c", ["a","b"], ["ab","c"]])", "");
    EXPECT_EQ(ranked.mergeRank().at("b c"), 0);
    EXPECT_EQ(ranked.mergeRank().at("a b"), 1);
    EXPECT_EQ(ranked.encode("abc", "").back(), 20);
    // A pair written twice keeps its later rank; a skipped element still
    // uses up its index.
    const auto repeated = make(letters, R"(["b c", 7, ["a","b"], "b c", ["ab","c"]])", "");
    EXPECT_EQ(repeated.mergeRank().at("b c"), 3);
    EXPECT_EQ(repeated.mergeRank().at("ab c"), 4);
    const auto ids = repeated.encode("abc", "");
    EXPECT_EQ(ids.back(), 21);
    // One merge per pass, the leftmost of equal ranks first: "a a a" with
    // only "a a" ranked merges the first two and leaves the third.
    const auto pairs = make(R"({"a":10,"aa":30,"[UNK]":1})", R"(["a a"])", "");
    // ("[]" is one piece of two unknown symbols.)
    EXPECT_EQ(pairs.encode("aaa", ""), (std::vector<std::int64_t>{1, 1, 30, 10}));
}

TEST_F(ChatterboxTokenizerTest, UnknownSymbolsAndValidation) {
    // Without "[UNK]" a missing symbol is 1.
    const auto noUnknown = make(R"({"a":0,"x":2453})", "", R"([{"content":"[en]","id":2454}])");
    EXPECT_EQ(noUnknown.unkId(), 1);
    EXPECT_EQ(noUnknown.encode("z", "en"), (std::vector<std::int64_t>{2454, 1}));
    EXPECT_EQ(malformedText([&] { noUnknown.validate(2454); }),
              "tokenizer added-token id 2454 for '[en]' outside 0..<2454");
    EXPECT_NO_THROW(noUnknown.validate(2455));
    EXPECT_EQ(malformedText([&] { make(R"({"q":2454})", "", "").validate(2454); }),
              "tokenizer vocab id 2454 for 'q' outside 0..<2454");
    EXPECT_EQ(malformedText([&] { make(R"({"q":-1})", "", "").validate(2454); }),
              "tokenizer vocab id -1 for 'q' outside 0..<2454");
    EXPECT_EQ(malformedText([&] { make(R"({"a":0})", "", "").validate(1); }), "tokenizer [UNK] id 1 out of range");
}

TEST_F(ChatterboxTokenizerTest, MalformedFiles) {
    for (const std::string json : {R"([])", R"({})", R"({"model":{}})", R"({"model":{"vocab":[]}})", R"({"vocab":{}})"})
        EXPECT_EQ(malformedText([&] { ChatterboxTokenizer(write("t.json", json)); }),
                  "tokenizer json missing model.vocab")
            << json;
    EXPECT_EQ(malformedText([&] { make(R"({"a":"1"})", "", ""); }),
              "tokenizer json: non-integer id for vocab entry 'a'");
    EXPECT_EQ(malformedText([&] { make(R"({"a":1.5})", "", ""); }),
              "tokenizer json: non-integer id for vocab entry 'a'");
    for (const std::string added : {R"([{"content":"x"}])", R"([{}])", R"([{"content":1,"id":2}])"})
        EXPECT_EQ(malformedText([&] { make(R"({"a":1})", "", added); }), "tokenizer json: malformed added_tokens entry")
            << added;
    // Added tokens in any other form are no list at all.
    EXPECT_TRUE(make(R"({"a":1})", "", R"({"content":"x"})").addedTokens().empty());
    EXPECT_TRUE(make(R"({"a":1})", "", R"([1, {"content":"x","id":2}])").addedTokens().empty());
    EXPECT_THROW(ChatterboxTokenizer(write("broken.json", "{")), platform::foundation::JsonDecodingError);
}

class ChatterboxNanoTokenizerTest : public TokenizerFiles {
protected:
    ChatterboxNanoTokenizer make(const std::string& vocab, const std::string& merges, const std::string& added) {
        return ChatterboxNanoTokenizer(write("vocab.json", vocab), write("merges.txt", merges),
                                       write("added_tokens.json", added));
    }
};

TEST_F(ChatterboxNanoTokenizerTest, ByteLevelPiecesAndMerges) {
    const std::string vocab =
        "{\"hello\":1,\"\u0120world\":2,\"h\":3,\"e\":4,\"l\":5,\"o\":6,\"\u0120\":7,\"w\":8,\"r\":9,\"d\":10,"
        "\"he\":11,\"hel\":12,\"hell\":13,\"\u0120w\":14,\"\u0120wo\":15,\"\u0120wor\":16,\"\u0120worl\":17,\"!\":18}";
    const std::string merges = "#version: 0.2\nh e\nhe l\nhel l\nhell o\n\u0120 w\n\u0120w o\n\u0120wo r\n"
                               "\u0120wor l\n\u0120worl d\n";
    const auto tokenizer = make(vocab, merges, "{}");
    // The space belongs to the word after it, as byte character U+0120.
    EXPECT_EQ(tokenizer.byteChars()[32], "\u0120");
    EXPECT_EQ(tokenizer.encode(" world"), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(tokenizer.encode("hello world!"), (std::vector<std::int64_t>{1, 2, 18}));
    // The commented first line numbers no merge.
    EXPECT_EQ(tokenizer.mergeRank().at("h e"), 0);
    EXPECT_EQ(tokenizer.mergeRank().size(), 9u);
    // Symbols missing from the vocabulary are dropped: "x", not its space.
    EXPECT_EQ(tokenizer.encode("he x"), (std::vector<std::int64_t>{11, 7}));
}

TEST_F(ChatterboxNanoTokenizerTest, ByteCharacters) {
    const auto tokenizer = make("{}", "", "{}");
    const auto& chars = tokenizer.byteChars();
    ASSERT_EQ(chars.size(), 256u);
    EXPECT_EQ(chars[0], "\u0100");
    EXPECT_EQ(chars[33], "!");
    EXPECT_EQ(chars[127], "\u0121");
    EXPECT_EQ(chars[160], "\u0142");
    EXPECT_EQ(chars[161], "\u00a1");
    EXPECT_EQ(chars[173], "\u0143");
    EXPECT_EQ(chars[255], "\u00ff");
    // Multi-byte text maps byte by byte: "é" is C3 A9.
    const auto mapped = make("{\"\u00c3\u00a9\":4}", "\u00c3 \u00a9\n", "{}");
    EXPECT_EQ(mapped.encode("\u00e9"), (std::vector<std::int64_t>{4}));
}

TEST_F(ChatterboxNanoTokenizerTest, AddedTokensAnywhere) {
    const auto tokenizer = make(R"({"a":1,"b":2})", "", R"({"xyz":40,"[sp]":41,"xy":42})");
    EXPECT_EQ(tokenizer.encode("axyzb"), (std::vector<std::int64_t>{1, 40, 2}));
    EXPECT_EQ(tokenizer.encode("xya[sp]"), (std::vector<std::int64_t>{42, 1, 41}));
    // An empty map leaves the text one run.
    EXPECT_EQ(make(R"({"a":1,"b":2})", "", "{}").encode("ab"), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(ChatterboxNanoTokenizerTest, ValidationAndMalformedFiles) {
    const auto tokenizer = make(R"({"a":4})", "", R"({"<x>":5})");
    EXPECT_EQ(malformedText([&] { tokenizer.validate(5); }), "added-token id 5 for '<x>' outside 0..<5");
    EXPECT_EQ(malformedText([&] { tokenizer.validate(4); }), "vocab id 4 for 'a' outside 0..<4");
    EXPECT_NO_THROW(tokenizer.validate(6));
    EXPECT_EQ(malformedText([&] { make("[]", "", "{}"); }), "vocab.json: not an object");
    EXPECT_EQ(malformedText([&] { make(R"({"a":"x"})", "", "{}"); }), "vocab.json: non-integer id for 'a'");
    EXPECT_EQ(malformedText([&] { make("{}", "", "7"); }), "added_tokens.json: not an object");
    EXPECT_EQ(malformedText([&] { make("{}", "", R"({"t":[1]})"); }), "added_tokens.json: non-integer id for 't'");
}

} // namespace
} // namespace korvane
