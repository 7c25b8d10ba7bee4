/*
 * Converts in three passes over a list of grapheme clusters: single symbols are swapped first,
 * then "ɹ" is kept, replaced or dropped, and last "æ" and short "ɑ" are rewritten while the string
 * is joined. The order matters. "ᵻ" must already be "ɪ" when the "ɹ" pass looks at the symbol
 * before it, and a short "ɑ" can be told from a long one only after that pass has added its length
 * marks.
 */
#include "Korvane/TTS/RaruraVav/G2P/English/MisakiBritishFallback.h"

#include "platform/unicode/UnicodeText.h"

#include <set>
#include <vector>

namespace korvane::MisakiBritishFallback {

namespace {

using Characters = std::vector<std::string>;

// The length mark counts as a vowel: an "ɹ" before it is not word-final.
const std::set<std::string, std::less<>>& vowels() {
    static const std::set<std::string, std::less<>> set = {"A", "I", "O", "Q", "W", "Y", "a", "æ", "e", "i", "o", "u",
                                                           "ɑ", "ɒ", "ɔ", "ə", "ɛ", "ɜ", "ɪ", "ʊ", "ʌ", "ᵊ", "ᵻ", "ː"};
    return set;
}

bool isStressMark(std::string_view character) {
    return character == "ˈ" || character == "ˌ";
}

Characters britishSymbols(Characters characters) {
    for (auto& character : characters) {
        if (character == "O") {
            character = "Q";
        } else if (character == "ᵻ") {
            character = "ɪ";
        } else if (character == "ɾ" || character == "T" || character == "ʔ") {
            character = "t";
        }
    }
    return characters;
}

// An "ɹ" that no vowel follows (stress marks aside) lengthens the vowel
// before it, becomes a schwa after a close vowel, or disappears after one.
Characters nonRhotic(const Characters& characters) {
    Characters out;
    out.reserve(characters.size());
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const auto& character = characters[index];
        if (character != "ɹ") {
            out.push_back(character);
            continue;
        }
        // Stress marks are skipped for this test only: in "əɹˈWnd" the "W" behind the mark keeps
        // the "ɹ".
        std::size_t next = index + 1;
        while (next < characters.size() && isStressMark(characters[next])) ++next;
        if (next < characters.size() && vowels().contains(characters[next])) {
            out.push_back(character);
            continue;
        }
        // back() below needs a non-empty list, so an "ɹ" with nothing before it stays.
        if (out.empty()) {
            out.push_back(character);
            continue;
        }
        // "kɑɹ" gives "kɑː", "nɪɹ" gives "nɪə" and "bʌtəɹ" gives "bʌtə"; after any other symbol,
        // such as a consonant, the "ɹ" is kept.
        const auto& previous = out.back();
        if (previous == "ɜ" || previous == "ɑ" || previous == "ɔ" || previous == "ɛ") {
            out.emplace_back("ː");
        } else if (previous == "ɪ" || previous == "ʊ" || previous == "I" || previous == "W") {
            out.emplace_back("ə");
        } else if (previous != "ə") {
            out.push_back(character);
        }
    }
    return out;
}

} // namespace

std::string fromAmerican(std::string_view phonemes) {
    Characters characters = nonRhotic(britishSymbols(platform::unicode::graphemeClusters(phonemes)));
    std::string result;
    result.reserve(phonemes.size());
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const auto& character = characters[index];
        if (character == "æ") {
            result += "a";
        } else if (character == "ɑ" && !(index + 1 < characters.size() && characters[index + 1] == "ː")) {
            // "hɑt" becomes "hɒt", while the "ɑː" that came from "ɑɹ" keeps its vowel.
            result += "ɒ";
        } else {
            result += character;
        }
    }
    return result;
}

} // namespace korvane::MisakiBritishFallback
