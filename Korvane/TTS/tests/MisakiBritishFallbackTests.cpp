/*
 * Turns American phoneme strings into British ones and compares whole results, so that
 * replacements which touch the same symbols are checked together.
 */
#include "Korvane/TTS/RaruraVav/G2P/English/MisakiBritishFallback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// ɑɹ becomes ɑː while a plain ɑ becomes ɒ, so the longer match has to win. Only one ɹ is absorbed
// per vowel: kˈɑɹɹ keeps its second.
TEST(MisakiBritishFallbackTest, AmericanPhonemesBecomeBritish) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"kˈɑɹ", "kˈɑː"},
        {"bˈɜɹd", "bˈɜːd"},
        {"mˈɔɹ", "mˈɔː"},
        {"hˈɛɹ", "hˈɛː"},
        {"nˈɪɹ", "nˈɪə"},
        {"fˈIɹ", "fˈIə"},
        {"lˈɛɾəɹ", "lˈɛtə"},
        {"ɹˈɛd", "ɹˈɛd"},
        {"ɹ", "ɹ"},
        {"kˈɑɹɹ", "kˈɑːɹ"},
        {"ɡˈO", "ɡˈQ"},
        {"kˈæt", "kˈat"},
        {"lˈɑt", "lˈɒt"},
        {"bˈʌTən", "bˈʌtən"},
        {"ˈɛkspəsᵻz", "ˈɛkspəsɪz"},
        {"", ""},
        {"hˈɛlO wˈɜld", "hˈɛlQ wˈɜld"},
        {"sˈʌn", "sˈʌn"},
    };
    for (const auto& [american, british] : cases) {
        EXPECT_EQ(MisakiBritishFallback::fromAmerican(american), british) << american;
    }
}

} // namespace
} // namespace korvane
