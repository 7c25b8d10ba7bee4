#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseMecabDictionary.h"
#include "Korvane/TTS/RaruraVav/G2P/Japanese/JapaneseTokenizer.h"
#include "Korvane/TTS/tests/JapaneseDictionaryWriter.h"
#include "Korvane/TTS/tests/JapaneseTestDictionaries.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

using testing::JapaneseDictionaryWriter;
using Word = JapaneseTokenizer::Word;

using testing::ipadic;
using testing::tinyDictionary;

std::vector<std::string> surfaces(const std::vector<Word>& words) {
    std::vector<std::string> out;
    for (const auto& word : words) out.push_back(word.surface);
    return out;
}

JapaneseTokenizer tokenizerOver(const std::filesystem::path& folder) {
    return JapaneseTokenizer(std::make_shared<const JapaneseMecabDictionary>(folder));
}

TEST(JapaneseTokenizerTest, SplitsSentencesLikeMecabOnIpadic) {
    const auto tokenizer = tokenizerOver(ipadic);
    std::ifstream sentences(VELMORA_JAPANESE_SENTENCES);
    std::ifstream expected(VELMORA_JAPANESE_MECAB_SPLITS);
    std::string sentence, split;
    int compared = 0;
    while (std::getline(sentences, sentence) && std::getline(expected, split)) {
        std::vector<std::string> mecabWords;
        std::istringstream pieces(split);
        for (std::string piece; pieces >> piece;) mecabWords.push_back(piece);
        EXPECT_EQ(surfaces(tokenizer.tokenize(sentence)), mecabWords) << sentence;
        ++compared;
    }
    EXPECT_GT(compared, 0);

    const auto words = tokenizer.tokenize("東京都に行った");
    ASSERT_FALSE(words.empty());
    // IPADIC's features begin with parts of speech, so its second and third
    // fields land in pron and kana.
    EXPECT_EQ(words[0], (Word{"東京", "固有名詞", "地域", 2, false}));
}

TEST(JapaneseTokenizerTest, WhiteSpaceIsSkippedAndNeverAWord) {
    const auto tokenizer = tokenizerOver(ipadic);
    EXPECT_TRUE(tokenizer.tokenize("").empty());
    EXPECT_TRUE(tokenizer.tokenize(" \n\u3000").empty());
    EXPECT_EQ(surfaces(tokenizer.tokenize("東京 都")), (std::vector<std::string>{"東京", "都"}));
    EXPECT_EQ(surfaces(tokenizer.tokenize("  猫")), (std::vector<std::string>{"猫"}));
    EXPECT_EQ(surfaces(tokenizer.tokenize("猫\t")), (std::vector<std::string>{"猫"}));
}

TEST(JapaneseTokenizerTest, UnknownWordsFollowTheirCategory) {
    const auto tokenizer = tokenizerOver(tinyDictionary);
    // ALPHA groups its whole run and offers no shorter length.
    const auto alpha = tokenizer.tokenize("xyz");
    EXPECT_EQ(alpha, (std::vector<Word>{{"xyz", "", "", 5, true}}));
    // KANJI offers one and two characters, no run: two pairs are cheapest.
    EXPECT_EQ(surfaces(tokenizer.tokenize("森林火山")), (std::vector<std::string>{"森林", "火山"}));
    // An emoji takes the category of code point 0 (DEFAULT, grouped).
    const auto emoji = tokenizer.tokenize("😀😀");
    EXPECT_EQ(emoji, (std::vector<Word>{{"😀😀", "", "", 0, true}}));
}

TEST(JapaneseTokenizerTest, AnUnlistedCategoryIsLookedUpAsDefaultOneCharacterAtATime) {
    platform::testing::TemporaryDirectory folder;
    for (const char* name : {"sys.dic", "unk.dic", "matrix.bin"})
        std::filesystem::copy_file(tinyDictionary / name, folder / name);
    auto chars = JapaneseDictionaryWriter::read(tinyDictionary / "char.bin");
    // 森 (U+68EE): category 200, which char.bin does not name, with neither
    // grouping nor lengths.
    const std::uint32_t count = std::to_integer<std::uint32_t>(chars[0]);
    const std::size_t at = 4 + 32 * count + 4 * 0x68EE;
    const std::uint32_t word = 200u << 18;
    for (int i = 0; i < 4; ++i) chars[at + i] = static_cast<std::byte>((word >> (8 * i)) & 0xFF);
    JapaneseDictionaryWriter::write(folder / "char.bin", chars);

    const auto tokenizer = tokenizerOver(folder.path());
    EXPECT_EQ(tokenizer.tokenize("森森"), (std::vector<Word>{{"森", "", "", 200, true}, {"森", "", "", 200, true}}));
}

TEST(JapaneseTokenizerTest, EqualTotalsKeepTheEarlierNode) {
    // 甲乙 costs as much as 甲 and 乙 together and was added first.
    const auto tokenizer = tokenizerOver(tinyDictionary);
    EXPECT_EQ(surfaces(tokenizer.tokenize("甲乙")), (std::vector<std::string>{"甲乙"}));
    EXPECT_EQ(surfaces(tokenizer.tokenize("甲乙丙")), (std::vector<std::string>{"甲乙", "丙"}));
    EXPECT_EQ(tokenizer.tokenize("丙")[0], (Word{"丙", "ヘイ", "ヘイ", 2, false}));
}

} // namespace
} // namespace korvane
