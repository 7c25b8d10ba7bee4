/*
 * Follows Japanese text on its way to phonemes, first one step at a time and then from end to end.
 * The early tests pass hand-built words, digit strings and raw text straight to romajiWord, the
 * number reader, normalize and the half-width folding, with no dictionary involved. The assembly
 * tests then run phonemize with a tokenizer over the tiny dictionary. When only those fail, the
 * cause is likely to lie in tokenizing, in the choice of a reading or in the spacing between
 * words.
 */
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseCutlet.h"
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseMecabDictionary.h"
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseNumberReader.h"
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseTokenizer.h"
#include "Korvane/TTS/tests/JapaneseTestDictionaries.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvane {
namespace {

using testing::tinyDictionary;

// Uses the same text for the first two fields of the word, so a case needs to state only its kana.
std::string kana(const std::string& hira) {
    return JapaneseCutlet::romajiWord({hira, hira, 6});
}

// ん takes its sound from what follows: m before ぱ, ŋ before か, ɲ before に, n before た and ɴ at the
// end. きゃ must be matched as a pair before き alone is tried.
TEST(JapaneseKanaTest, KanaBecomePhonemesInContext) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"きゃ", "kʲa"},  {"きぃ", "kʲi"},  {"かっぱ", "kaʔpa"}, {"っゃ", ""},    {"らーめん", "ɾaːmeɴ"},
        {"ー", "ː"},      {"んぱ", "mpa"},  {"んか", "ŋka"},     {"んに", "ɲɲi"}, {"んち", "ɲʨi"},
        {"んじ", "ɲʥi"},  {"んた", "nta"},  {"んら", "nɾa"},     {"んず", "nzɨ"}, {"んざ", "ɴʣa"},
        {"んさ", "ɴsa"},  {"んあ", "ɴa"},   {"んや", "ɴja"},     {"ん", "ɴ"},     {"こゝ", "koこ"},
        {"かゞ", "kaɡa"}, {"か々〃", "ka"}, {"ヷ", "va"},        {"カ", ""},      {"ゔぁ", "va"},
    };
    for (const auto& [hira, phonemes] : cases) EXPECT_EQ(kana(hira), phonemes) << hira;
}

TEST(JapaneseKanaTest, SymbolsAsciiAndSilentWords) {
    EXPECT_EQ(JapaneseCutlet::romajiWord({"「", "", 3}), "“");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"※」", "", 3}), "※”");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"ABC", "", 2}), "ABC");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"", "あ", 6}), "");
    EXPECT_EQ(JapaneseCutlet::romajiWord({"森", "森", 2}), "");
    EXPECT_EQ(JapaneseCutlet::kanaTable().size(), 189u);
}

// A thousand is せん on its own but いっせん in front of まん or after it, as 1000, 11000 and 10000000
// show. Nine digits are still read as one number, while ten are read digit by digit. Leading zeros
// and commas are dropped, so "," leaves nothing.
TEST(JapaneseNumberReaderTest, ReadsDigitStrings) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"0", "ゼロ"},
        {"000", "ゼロ"},
        {"007", "なな"},
        {"10", "じゅう"},
        {"15", "じゅうご"},
        {"23", "にじゅうさん"},
        {"101", "ひゃくいち"},
        {"250", "にひゃくごじゅう"},
        {"300", "さんびゃく"},
        {"680", "ろっぴゃくはちじゅう"},
        {"800", "はっぴゃく"},
        {"1000", "せん"},
        {"1001", "せんいち"},
        {"2000", "にせん"},
        {"3000", "さんぜん"},
        {"8000", "はっせん"},
        {"10000", "いちまん"},
        {"11000", "いちまんいっせん"},
        {"10000000", "いっせんまん"},
        {"100000000", "いちおく"},
        {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
        {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
        {"1,000", "せん"},
        {",", ""},
    };
    for (const auto& [digits, reading] : cases) EXPECT_EQ(JapaneseNumberReader::hiragana(digits), reading) << digits;
}

// Each run of digits is read separately and gets a space in front. 〜 becomes から only between two
// numbers, so "5〜" and "〜あ" keep it. A comma splits runs here: "1,000" is read as 1 and 000,
// unlike in the number reader.
TEST(JapaneseCutletTest, NormalizeReadsDigitRunsAndRanges) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"10〜20", " じゅうから にじゅう"}, {"5〜", " ご〜"},         {"〜あ", "〜あ"}, {"２０", " にじゅう"},
        {"3.14", " さん. じゅうよん"},      {"1,000", " いち, ゼロ"}, {"ㇰ", "ク"},
    };
    for (const auto& [text, normalized] : cases) EXPECT_EQ(JapaneseCutlet::normalize(text), normalized) << text;
}

// A half-width kana and its voicing mark join into one character. The full-width tilde changes
// only in front of a digit, and full-width Latin letters stay as they are.
TEST(JapaneseCutletTest, HalfWidthFormsFold) {
    EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("ｶﾞｷﾞ"), "ガギ");
    EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("～5"), "〜5");
    EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("～a"), "～a");
    EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("ＡＢ"), "ＡＢ");
}

class JapaneseAssemblyTest : public ::testing::Test {
protected:
    // `words` is empty by default, so no tokens are merged unless a test asks for it.
    std::string phonemize(std::string_view text, const std::unordered_set<std::string>& words = {}) const {
        return JapaneseCutlet::phonemize(text, tokenizer, words);
    }
    JapaneseTokenizer tokenizer{std::make_shared<const JapaneseMecabDictionary>(tinyDictionary)};
};

TEST_F(JapaneseAssemblyTest, ReadingsComeFromPronThenKana) {
    EXPECT_EQ(phonemize("京"), "kʲoɯ") << "pron キョウ, not kana キョー";
    EXPECT_EQ(phonemize("星"), "hoɕi") << "no pron: the kana";
    EXPECT_EQ(phonemize("森"), "") << "an unknown kanji is silent";
    EXPECT_EQ(phonemize("カラ"), "kaɾa") << "an unknown katakana word reads its surface";
    EXPECT_EQ(phonemize(""), "");
}

TEST_F(JapaneseAssemblyTest, WordListEntriesMergeIntoOneWord) {
    EXPECT_EQ(phonemize("東京都"), "toɯkʲoɯ to");
    EXPECT_EQ(phonemize("東京都", {"東京都"}), "toɯkʲoɯto");
}

// A space goes before an opening quote and after a closing one, but not inside the quotes or at
// the ends of the text.
TEST_F(JapaneseAssemblyTest, NumbersRangesAndSpacing) {
    EXPECT_EQ(phonemize("10〜20"), "ʥɨɯ kaɾa ɲiʥɨɯ");
    EXPECT_EQ(phonemize("3.14"), "saɴ. ʥɨɯjoɴ");
    EXPECT_EQ(phonemize("「はい」"), "“hai”");
    EXPECT_EQ(phonemize("京「はい」京"), "kʲoɯ “hai” kʲoɯ");
    EXPECT_EQ(phonemize("行った"), "iʔta");
}

} // namespace
} // namespace korvane
