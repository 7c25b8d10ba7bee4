/*
 * Pins down how the custom lexicon turns text into words with pronunciation tokens, and how it
 * looks up, merges and rejects them. The tests feed short inputs through parse, fromTokenTexts or
 * load and compare the resulting lexicon, or the complete error text, with an exact expectation.
 * Lookup runs over a list of characters from a given position and reports its length in
 * characters. Words compare by canonical equivalence, so differently encoded spellings share one
 * entry.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Token = MandarinCustomLexicon::Token;
using Syllable = MandarinPinyinNormalizer::Syllable;

// Messages are compared in full, so a change to this shared start or to the part after it breaks
// the error tests.
const std::string prefix = "RaruraVav input processing failed: MandarinCustomLexicon: ";

// Gives back the error text, or "no error" when parsing succeeds, so a table row that unexpectedly
// parses shows up as a text mismatch. Another exception type is not caught here and fails the
// test.
std::string parseError(const std::string& text) {
    try {
        MandarinCustomLexicon::parse(text);
    } catch (const RaruraVavError& error) {
        EXPECT_EQ(error.kind(), RaruraVavError::Kind::inputProcessingFailed);
        return error.localizedDescription();
    }
    return "no error";
}

std::vector<std::string> characterList(const std::vector<const char*>& list) {
    return {list.begin(), list.end()};
}

TEST(MandarinCustomLexiconTest, ParsesWordsWithPinyinAndBopomofoTokens) {
    auto lexicon = MandarinCustomLexicon::parse("# fixes\n银行 yin2 hang2\n重庆 @ㄔㄨㄥ2 qing4\n");
    EXPECT_EQ(lexicon.count(), 2u);
    // Counted in characters: 银行 is 2, though it takes six bytes in UTF-8.
    EXPECT_EQ(lexicon.maxKeyCharCount, 2);
    EXPECT_EQ(lexicon.entries.at("银行"),
              (std::vector<Token>{Token::makeSyllable({"yin", 2}), Token::makeSyllable({"hang", 2})}));
    EXPECT_EQ(lexicon.entries.at("重庆"),
              (std::vector<Token>{Token::makeBopomofo("ㄔㄨㄥ2"), Token::makeSyllable({"qing", 4})}));
    // With CRLF line ends, a carriage return left in place would stick to the last token of the
    // line, as in "hang2\r".
    EXPECT_EQ(MandarinCustomLexicon::parse("# fixes\r\n银行 yin2 hang2\r\n重庆 @ㄔㄨㄥ2 qing4\r\n"), lexicon);
    EXPECT_EQ(MandarinCustomLexicon::parse("好 Hao3\n"), MandarinCustomLexicon::parse("好 HAO3"));
    EXPECT_EQ(MandarinCustomLexicon::parse("好 hao3").entries.at("好"),
              std::vector<Token>{Token::makeSyllable({"hao", 3})});
    EXPECT_EQ(MandarinCustomLexicon::parse("烟 @ㄧㄢ4").entries.at("烟"),
              std::vector<Token>{Token::makeBopomofo("ㄧㄢ4")});
    EXPECT_TRUE(MandarinCustomLexicon::parse("\n# nothing\n").isEmpty());
}

TEST(MandarinCustomLexiconTest, ReportsTheFirstProblemWithItsLineOrToken) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"银行", "line 1 has no tokens: '银行'"},
        {"\n好 hao3\n银行\n", "line 3 has no tokens: '银行'"},
        {"好 hao3\n好 hao4\n", "duplicate word '好' on line 2"},
        {"好 hao0", "'好' has invalid pinyin token 'hao0' (expected base+tone-digit, e.g. 'zi4')"},
        {"好 hǎo", "'好' has invalid pinyin token 'hǎo' (expected base+tone-digit, e.g. 'zi4')"},
        {"好 hao", "'好' has invalid pinyin token 'hao' (expected base+tone-digit, e.g. 'zi4')"},
        {"嗯 ng2", "'嗯' token 'ng2' parsed but MandarinBopomofoMap can't encode it"},
        {"呣 hm5", "'呣' token 'hm5' parsed but MandarinBopomofoMap can't encode it"},
        {"你 @ni3", "'你' bopomofo token contains char 'n' that is not in the v1.1-zh vocab"},
        {"你 @", "'你' has a bare '@' token"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(parseError(text), prefix + message) << text;
    // The counterpart of the "@ni3" row: the same syllable in bopomofo passes, tone digit
    // included.
    EXPECT_NO_THROW(MandarinCustomLexicon::parse("你 @ㄋㄧ3"));

    // Entries arrive here already split into words and tokens, so an empty word, an empty token
    // list and an empty token each need their own refusal.
    auto constructionError = [](const std::map<std::string, std::vector<std::string>>& entries) {
        try {
            MandarinCustomLexicon::fromTokenTexts(entries);
        } catch (const RaruraVavError& error) {
            return error.localizedDescription();
        }
        return std::string("no error");
    };
    EXPECT_EQ(constructionError({{"", {"a1"}}}), prefix + "empty word");
    EXPECT_EQ(constructionError({{"好", {}}}), prefix + "'好' has no tokens");
    EXPECT_EQ(constructionError({{"好", {""}}}), prefix + "'好' has an empty token");
}

TEST(MandarinCustomLexiconTest, LoadRefusesBytesThatAreNotUtf8) {
    platform::testing::TemporaryDirectory folder;
    std::ofstream(folder / "good.txt", std::ios::binary) << "银行 yin2 hang2\n";
    // The byte 0xFF occurs nowhere in valid UTF-8. The temporary stream is destroyed at the end of
    // the statement, so the file is closed before load opens it.
    std::ofstream(folder / "bad.txt", std::ios::binary) << "\xFF\xFE";
    EXPECT_EQ(MandarinCustomLexicon::load(folder / "good.txt").count(), 1u);
    try {
        MandarinCustomLexicon::load(folder / "bad.txt");
        FAIL() << "no error";
    } catch (const RaruraVavError& error) {
        EXPECT_EQ(error.localizedDescription(), prefix + "file is not valid UTF-8 at " + (folder / "bad.txt").string());
    }
    // A file that can't be opened surfaces as the system's error, not as an input processing
    // failure.
    EXPECT_THROW(MandarinCustomLexicon::load(folder / "missing.txt"), std::system_error);
}

TEST(MandarinCustomLexiconTest, LongestMatchPrefersTheLongestWordAtThePosition) {
    auto lexicon = MandarinCustomLexicon::parse("银 yin2\n银行 yin2 hang2\n");
    auto text = characterList({"银", "行", "家"});
    auto match = lexicon.longestMatch(text, 0);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->length, 2);
    EXPECT_EQ(match->tokens.size(), 2u);
    // 行 starts no word of this lexicon, and position 3 is the end of the list, which gives no
    // match instead of an error.
    EXPECT_FALSE(lexicon.longestMatch(text, 1));
    EXPECT_FALSE(lexicon.longestMatch(text, 3));
    EXPECT_FALSE(MandarinCustomLexicon::empty().longestMatch(text, 0));
}

TEST(MandarinCustomLexiconTest, MergedLetsTheOtherLexiconWin) {
    auto mine = MandarinCustomLexicon::parse("甲 a1");
    auto other = MandarinCustomLexicon::parse("甲 e2\n乙丙 bing3 bing3");
    auto merged = mine.merged(other);
    // 甲 is in both, and the argument's e2 replaces a1. Since mine holds nothing else, the result
    // equals other, and the longest key grows from 1 to 2 characters.
    EXPECT_EQ(merged, other);
    EXPECT_EQ(merged.maxKeyCharCount, 2);
    EXPECT_EQ(mine.merged(MandarinCustomLexicon::empty()), mine);
}

TEST(MandarinCustomLexiconTest, CanonicallyEquivalentSpellingsAreOneWord) {
    // U+FA08 is a compatibility ideograph whose canonical form is 行 (U+884C);
    // "e" with a combining acute is "é". Fullwidth letters are equivalent only
    // under compatibility, so they stay a word of their own.
    const std::string unified = "银行";
    const std::string compatibility = "银\uFA08";
    struct Case {
        std::string stored;
        std::vector<const char*> text;
        // Of the match at 0; 0 for none.
        int length;
    };
    // An element of text is one character, whatever its number of code points: "e" with its accent
    // counts once, so café matches with length 4, not 5.
    const Case cases[] = {
        {compatibility, {"银", "行", "家"}, 2},
        {unified, {"银", "\uFA08"}, 2},
        {"caf\u00E9", {"c", "a", "f", "e\u0301"}, 4},
        {"cafe\u0301", {"c", "a", "f", "\u00E9"}, 4},
        {"\uFF21\uFF22", {"A", "B"}, 0},
    };
    for (const Case& c : cases) {
        // The same two tokens serve every row, because the number of tokens need not equal the
        // number of characters.
        const auto lexicon = MandarinCustomLexicon::parse(c.stored + " yin2 hang2");
        const auto match = lexicon.longestMatch(characterList(c.text), 0);
        EXPECT_EQ(match ? match->length : 0, c.length) << c.stored;
    }

    // The message quotes the word as spelled on the second line, not its canonical form.
    EXPECT_EQ(parseError(unified + " yin2 hang2\n" + compatibility + " yin2 xing2\n"),
              prefix + "duplicate word '" + compatibility + "' on line 2");
    EXPECT_EQ(MandarinCustomLexicon::parse(compatibility + " yin2 hang2"),
              MandarinCustomLexicon::parse(unified + " yin2 hang2"));

    // The two spellings must meet in one entry, with the argument's xing2 winning as for identical
    // words.
    const auto merged = MandarinCustomLexicon::parse(unified + " yin2 hang2")
                            .merged(MandarinCustomLexicon::parse(compatibility + " yin2 xing2"));
    EXPECT_EQ(merged.count(), 1u);
    const auto mergedMatch = merged.longestMatch(characterList({"银", "行"}), 0);
    ASSERT_TRUE(mergedMatch);
    EXPECT_EQ(mergedMatch->tokens,
              (std::vector<Token>{Token::makeSyllable({"yin", 2}), Token::makeSyllable({"xing", 2})}));

    // The two keys differ in bytes, so the map passed in holds both. Unlike parse, fromTokenTexts
    // folds them into one entry without reporting a duplicate.
    const auto fromTexts =
        MandarinCustomLexicon::fromTokenTexts({{unified, {"yin2", "hang2"}}, {compatibility, {"yin2", "xing2"}}});
    EXPECT_EQ(fromTexts.count(), 1u);
    EXPECT_EQ(fromTexts.maxKeyCharCount, 2);
}

} // namespace
} // namespace korvane
