/*
 * Checks the translation between pinyin syllables and two Bopomofo notations through fixed tables
 * of cases. Encoding turns a syllable, a tone and an erhua flag into the vocabulary's symbols,
 * where many finals are a single hanzi. Decoding reads standard Bopomofo labels back into a pinyin
 * base and tone, so running the two in a row converts a standard label to the vocabulary's form.
 * The last test compares the lookup tables behind both directions.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinBopomofoMap.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;

TEST(MandarinBopomofoMapTest, EncodesPinyinInTheVocabularysNotation) {
    struct Case {
        std::string syllable;
        int tone;
        bool erhua;
        std::optional<std::string> expected;
    };
    // A symbol is the initial, the final, an R for erhua and the tone digit: "wan" with tone 2 and
    // erhua gives 万R2. "ge" is an exception and takes ㄦ as its final without an R, while a lone
    // "e" keeps the R. Tones outside 1 to 5 lose just the digit, whereas an unknown syllable gives
    // no value. The ü sound is spelled v, so "nve" is known and "nü" is not.
    const std::vector<Case> cases = {
        {"ni", 2, false, "ㄋㄧ2"},      {"shi", 4, false, "ㄕ十4"},   {"zhi", 1, false, "ㄓ十1"},
        {"ri", 4, false, "ㄖ十4"},      {"zi", 3, false, "ㄗㄭ3"},    {"jie", 4, false, "ㄐㄝ4"},
        {"nve", 4, false, "ㄋ月4"},     {"ju", 4, false, "ㄐㄩ4"},    {"quan", 2, false, "ㄑ元2"},
        {"xiong", 2, false, "ㄒ用2"},   {"yi", 1, false, "ㄧ1"},      {"yue", 4, false, "月4"},
        {"yuan", 2, false, "元2"},      {"you", 3, false, "又3"},     {"weng", 1, false, "瓮1"},
        {"gui", 4, false, "ㄍ为4"},     {"dun", 1, false, "ㄉ文1"},   {"liu", 2, false, "ㄌ又2"},
        {"dong", 1, false, "ㄉ中1"},    {"er", 2, false, "ㄦ2"},      {"e", 4, false, "ㄜ4"},
        {"m", 2, false, "ㄇ2"},         {"n", 2, false, "ㄋ2"},       {"ng", 2, false, std::nullopt},
        {"hm", 5, false, std::nullopt}, {"", 1, false, std::nullopt}, {"nü", 3, false, std::nullopt},
        {"ma", 5, false, "ㄇㄚ5"},      {"ma", 0, false, "ㄇㄚ"},     {"ma", 6, false, "ㄇㄚ"},
        {"wan", 2, true, "万R2"},       {"hua", 1, true, "ㄏ穵R1"},   {"ge", 1, true, "ㄍㄦ1"},
        {"e", 4, true, "ㄜR4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MandarinBopomofoMap::encode(c.syllable, c.tone, c.erhua), c.expected)
            << c.syllable << c.tone << (c.erhua ? " erhua" : "");
}

TEST(MandarinBopomofoMapTest, DecodesStandardBopomofoLabels) {
    // A label without a mark has tone 1 and the dot ˙ means 5; a digit is accepted in place of a
    // mark, but 0 and 6 are refused. ㄓ alone reads as "zhi", while ㄅ alone is no syllable. ㄩ is
    // spelled u after ㄐ and v after ㄌ, and ㄨㄥ is "weng" alone but "ong" after an initial.
    const std::vector<std::pair<std::string, std::optional<Syllable>>> cases = {
        {"ㄋㄧˇ", Syllable{"ni", 3}},    {"ㄉㄜ˙", Syllable{"de", 5}},      {"ㄋㄧ3", Syllable{"ni", 3}},
        {"ㄓ", Syllable{"zhi", 1}},      {"ㄗˋ", Syllable{"zi", 4}},        {"ㄐㄩˋ", Syllable{"ju", 4}},
        {"ㄌㄩˋ", Syllable{"lv", 4}},    {"ㄒㄩㄥˊ", Syllable{"xiong", 2}}, {"ㄩㄝˋ", Syllable{"yue", 4}},
        {"ㄩㄥˇ", Syllable{"yong", 3}},  {"ㄧ", Syllable{"yi", 1}},         {"ㄨㄥ", Syllable{"weng", 1}},
        {"ㄉㄨㄥ", Syllable{"dong", 1}}, {"ㄍㄨㄟˋ", Syllable{"gui", 4}},   {"ㄌㄧㄡˊ", Syllable{"liu", 2}},
        {"ㄉㄨㄣ", Syllable{"dun", 1}},  {"ㄦˊ", Syllable{"er", 2}},        {"ㄅ", std::nullopt},
        {"ㄋㄧ6", std::nullopt},         {"ㄋㄧ0", std::nullopt},           {"", std::nullopt},
        {"言2", std::nullopt},
    };
    for (const auto& [label, expected] : cases) EXPECT_EQ(MandarinBopomofoMap::decode(label), expected) << label;
}

TEST(MandarinBopomofoMapTest, DecodingThenEncodingGivesTheVocabularysSymbols) {
    const std::pair<std::string, std::string> cases[] = {{"ㄍㄨㄟˋ", "ㄍ为4"}, {"ㄐㄩˋ", "ㄐㄩ4"}, {"ㄩㄝˋ", "月4"}};
    for (const auto& [label, expected] : cases) {
        auto syllable = MandarinBopomofoMap::decode(label);
        // The optional is dereferenced next, so a label that fails to decode has to stop the test
        // here.
        ASSERT_TRUE(syllable) << label;
        // ㄍㄨㄟˋ decodes to "gui" with tone 4, and encoding then joins ㄨㄟ into the single final 为.
        EXPECT_EQ(MandarinBopomofoMap::encode(syllable->base, syllable->tone, false), expected) << label;
    }
}

TEST(MandarinBopomofoMapTest, TablesAreConsistent) {
    EXPECT_EQ(MandarinBopomofoMap::initials().size(), MandarinBopomofoMap::initialMap().size());
    for (const std::string& initial : MandarinBopomofoMap::initials())
        EXPECT_EQ(MandarinBopomofoMap::bopomofoInitialMap().at(MandarinBopomofoMap::initialMap().at(initial)), initial);
    // The two final tables differ in size, so they are not plain inverses of each other. Adding or
    // removing an entry means changing these counts too.
    EXPECT_EQ(MandarinBopomofoMap::finalMap().size(), 38u);
    EXPECT_EQ(MandarinBopomofoMap::bopomofoFinalMap().size(), 35u);
    EXPECT_EQ(MandarinBopomofoMap::canonicalFinalForStandalone().at("yun"), "vn");
    EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15u);
}

} // namespace
} // namespace korvane
