/*
 * Reduces a pinyin syllable to plain letters and a tone number, from either of two spellings. Both
 * routes walk the text by grapheme cluster and compose each non-trivial character before comparing
 * it, so combining marks and precomposed letters give the same result. The tone-mark route accepts
 * any text, while the tone-digit route returns nothing as soon as a character does not fit.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include "platform/unicode/UnicodeText.h"

#include <unordered_map>
#include <utility>

namespace korvane {

namespace {

using platform::unicode::NormalizationForm;

// What a marked character turns into: the letter added to the base and the tone it sets.
struct MarkedLetter {
    char plain;
    // 0 for ü, which names the vowel but carries no tone.
    int tone;
};

// Keys are in composed form; characters are composed before lookup so that
// a decomposed ü matches like the precomposed one.
const std::unordered_map<std::string, MarkedLetter>& markedLetters() {
    static const std::unordered_map<std::string, MarkedLetter> table = {
        {"ā", {'a', 1}}, {"á", {'a', 2}}, {"ǎ", {'a', 3}}, {"à", {'a', 4}}, {"ē", {'e', 1}}, {"é", {'e', 2}},
        {"ě", {'e', 3}}, {"è", {'e', 4}}, {"ī", {'i', 1}}, {"í", {'i', 2}}, {"ǐ", {'i', 3}}, {"ì", {'i', 4}},
        {"ō", {'o', 1}}, {"ó", {'o', 2}}, {"ǒ", {'o', 3}}, {"ò", {'o', 4}}, {"ū", {'u', 1}}, {"ú", {'u', 2}},
        {"ǔ", {'u', 3}}, {"ù", {'u', 4}}, {"ǖ", {'v', 1}}, {"ǘ", {'v', 2}}, {"ǚ", {'v', 3}}, {"ǜ", {'v', 4}},
        {"ü", {'v', 0}}, {"ń", {'n', 2}}, {"ň", {'n', 3}}, {"ǹ", {'n', 4}}, {"ḿ", {'m', 2}},
    };
    return table;
}

std::string composed(const std::string& character) {
    return platform::unicode::normalized(character, NormalizationForm::nfc);
}

} // namespace

MandarinPinyinNormalizer::Syllable MandarinPinyinNormalizer::normalize(std::string_view text) {
    Syllable syllable;
    for (const std::string& character : platform::unicode::graphemeClusters(text)) {
        auto found = markedLetters().find(composed(character));
        if (found == markedLetters().end()) {
            syllable.base += character;
            // The character is kept in its original form; composing serves the lookup only. A
            // syllable with no mark at all keeps the default tone 5.
            continue;
        }
        syllable.base += found->second.plain;
        // Without this test a ü would overwrite the tone with 0. For nüè the ü adds only "v", then
        // è sets the tone, giving "nve" with tone 4.
        if (found->second.tone != 0) syllable.tone = found->second.tone;
    }
    return syllable;
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinPinyinNormalizer::parseDigitForm(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view last = platform::unicode::lastGraphemeCluster(text);
    // Testing the last cluster rather than the last byte rejects a digit that carries a combining
    // mark.
    if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
    // Cutting one byte is correct because the last cluster was just shown to be a single byte.
    std::string letters = platform::unicode::lowercased(text.substr(0, text.size() - 1));
    // A lone digit such as "3" is not a syllable.
    if (letters.empty()) return std::nullopt;
    Syllable syllable;
    for (const std::string& character : platform::unicode::graphemeClusters(letters)) {
        // Accepts a typed "v" as well, so lv4 and lü4 give the same syllable. A second digit
        // inside the text, as in ha3o4, ends up in the rejecting branch.
        if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
            syllable.base += character;
        } else if (composed(character) == "ü") {
            syllable.base += 'v';
        } else {
            return std::nullopt;
        }
    }
    syllable.tone = last[0] - '0';
    return syllable;
}

} // namespace korvane
