/*
 * Checks the parsing of two binary pinyin tables, one keyed by a character and one by a phrase,
 * and the normalizer that splits a pinyin spelling into base letters and a tone number.
 * Well-formed tables come from a writer helper and reach the parsers through temporary files or
 * directly as bytes. Broken ones are mostly short byte lists, each ending or going wrong at a
 * chosen field, and are told apart by the error's description.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPinyinDict.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPinyinNormalizer.h"
#include "Korvane/TTS/tests/MandarinDictionaryWriter.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

using testing::MandarinDictionaryWriter;
using Syllable = MandarinPinyinNormalizer::Syllable;

// Parses the singles first, so an error there hides any error in the phrases. Callers therefore
// leave one side empty, which parses without error. Exceptions other than LoadError pass through
// to the test.
std::string loadErrorText(const std::vector<std::byte>& singles, const std::vector<std::byte>& phrases) {
    try {
        MandarinPinyinDict::parseSingles(singles);
        MandarinPinyinDict::parsePhrases(phrases);
    } catch (const MandarinPinyinDict::LoadError& error) {
        return error.localizedDescription();
    }
    return "no error";
}

// There is no implicit conversion from int to std::byte, so the lists are taken as int and cast
// one by one.
std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int value : values) out.push_back(static_cast<std::byte>(value));
    return out;
}

TEST(MandarinPinyinDictTest, LoadsBothFilesAndMeasuresPhrasesInCharacters) {
    platform::testing::TemporaryDirectory folder;
    // 好 is written twice on purpose: the second record must replace the first, not add to its
    // readings. 嗯 has no readings and must still get an entry.
    MandarinDictionaryWriter::write(folder / "pinyin_single.bin",
                                    MandarinDictionaryWriter::singles(
                                        {{U'行', {"xíng", "háng"}}, {U'好', {"hǎo"}}, {U'好', {"hào"}}, {U'嗯', {}}}));
    MandarinDictionaryWriter::write(
        folder / "pinyin_phrases.bin",
        MandarinDictionaryWriter::phrases({{"银行家", {"yín", "háng", "jiā"}}, {"你好", {"nǐ", "hǎo"}}}));

    auto dict = MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin");
    EXPECT_EQ(dict.singles.at(U'行'), (std::vector<std::string>{"xíng", "háng"}));
    EXPECT_EQ(dict.singles.at(U'好'), std::vector<std::string>{"hào"}) << "the later record wins";
    EXPECT_TRUE(dict.singles.at(U'嗯').empty());
    EXPECT_EQ(dict.phrases.at("你好"), (std::vector<std::string>{"nǐ", "hǎo"}));
    // 银行家 is three characters but nine UTF-8 bytes, so 3 proves that the length is not counted in
    // bytes.
    EXPECT_EQ(dict.maxPhraseCharCount, 3);

    EXPECT_THROW(MandarinPinyinDict::load(folder / "missing.bin", folder / "pinyin_phrases.bin"),
                 platform::foundation::PosixError);
}

// Without any phrase the longest length would be zero; the dictionary keeps it at one, so a lookup
// window built from it still covers a character.
TEST(MandarinPinyinDictTest, EmptyFilesGiveAnEmptyDictionaryWithAWindowOfOne) {
    MandarinPinyinDict dict({}, MandarinPinyinDict::parseSingles({}));
    EXPECT_TRUE(MandarinPinyinDict::parsePhrases({}).empty());
    EXPECT_TRUE(dict.singles.empty());
    EXPECT_EQ(dict.maxPhraseCharCount, 1);
}

// The cases grow a record field by field. For the singles, four bytes lack the reading count, a
// count of 1 lacks the reading, a length of 3 followed by one byte falls short in the payload, and
// a complete payload of 0xFF is no valid UTF-8. The phrases follow the same pattern.
TEST(MandarinPinyinDictTest, EveryTruncationNamesTheFieldThatFailed) {
    // A phrase without syllables is valid and maps to an empty list, yet losing the last byte of
    // its record is enough to make the parse fail.
    auto phrase = MandarinDictionaryWriter::phrases({{"一二三", {}}});
    auto phraseShort = phrase;
    phraseShort.pop_back();
    const std::vector<std::byte> none;
    struct Case {
        std::vector<std::byte> singles;
        std::vector<std::byte> phrases;
        std::string description;
    };
    const std::vector<Case> cases = {
        {bytes({0x4C, 0x88, 0, 0}), none, "Mandarin G2P dict singles is truncated"},
        {bytes({0x4C, 0x88, 0, 0, 1}), none, "Mandarin G2P dict singles pinyin is truncated"},
        {bytes({0x4C, 0x88, 0, 0, 1, 3, 'x'}), none, "Mandarin G2P dict singles pinyin payload is truncated"},
        {bytes({0x4C, 0x88, 0, 0, 1, 1, 0xFF}), none, "Mandarin G2P dict singles pinyin utf8 is truncated"},
        {none, bytes({1, 0}), "Mandarin G2P dict phrases is truncated"},
        {none, phrase, "no error"},
        {none, phraseShort, "Mandarin G2P dict phrases payload is truncated"},
        {none, bytes({1, 0, 0xC3, 0}), "Mandarin G2P dict phrases utf8 is truncated"},
        {none, bytes({1, 0, 'a', 1}), "Mandarin G2P dict phrases pinyin is truncated"},
        {none, bytes({1, 0, 'a', 1, 2, 'b'}), "Mandarin G2P dict phrases pinyin payload is truncated"},
        {none, bytes({1, 0, 'a', 1, 1, 0x80}), "Mandarin G2P dict phrases pinyin utf8 is truncated"},
    };
    for (std::size_t index = 0; index < cases.size(); ++index)
        EXPECT_EQ(loadErrorText(cases[index].singles, cases[index].phrases), cases[index].description) << index;

    EXPECT_TRUE(MandarinPinyinDict::parsePhrases(phrase).at("一二三").empty());
}

// ü becomes v whether it is one code point or u with a combining diaeresis, and an unmarked
// syllable gets tone 5. The case of the letters is kept here, whereas the digit form below lowers
// it.
TEST(MandarinPinyinNormalizerTest, ToneMarksBecomeBaseLettersAndATone) {
    const std::vector<std::pair<std::string, Syllable>> cases = {
        {"hǎo", {"hao", 3}}, {"lǜ", {"lv", 4}},         {"nǚ", {"nv", 3}},
        {"de", {"de", 5}},   {"lüe", {"lve", 5}},       {"ḿ", {"m", 2}},
        {"Hǎo", {"Hao", 3}}, {"lu\u0308e", {"lve", 5}}, {"ha\u030Co", {"hao", 3}},
    };
    for (const auto& [text, syllable] : cases) EXPECT_EQ(MandarinPinyinNormalizer::normalize(text), syllable) << text;
}

// The tone must be one ASCII digit from 1 to 5 after at least one letter. hǎo3 is refused because
// it carries a tone mark as well as a digit, and ma٣ because its digit is not ASCII.
TEST(MandarinPinyinNormalizerTest, DigitFormsNeedLettersAndOneToneDigit) {
    const std::vector<std::pair<std::string, std::optional<Syllable>>> cases = {
        {"hao3", Syllable{"hao", 3}}, {"Zhong1", Syllable{"zhong", 1}},
        {"lü4", Syllable{"lv", 4}},   {"lv4", Syllable{"lv", 4}},
        {"ma5", Syllable{"ma", 5}},   {"ma0", std::nullopt},
        {"ma6", std::nullopt},        {"ma", std::nullopt},
        {"3", std::nullopt},          {"", std::nullopt},
        {"hǎo3", std::nullopt},       {"ma٣", std::nullopt},
        {"m a3", std::nullopt},
    };
    for (const auto& [text, syllable] : cases)
        EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(text), syllable) << text;
}

} // namespace
} // namespace korvane
