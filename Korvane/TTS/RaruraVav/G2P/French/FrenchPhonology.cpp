/*
 * Sorts phoneme scalars into classes and places, removes or looks past the two stress marks, which
 * liaison and word pronunciation build on. Texts are widened to one 32-bit scalar per position
 * first, because an index into UTF-8 bytes could fall inside a symbol such as "ɔ". lastVowelIndex
 * chooses the position and addStress inserts the mark there. Marks already present are not
 * replaced, so a caller that wants a single level must run stripStress before addStress.
 */
#include "Korvane/TTS/RaruraVav/G2P/French/FrenchPhonology.h"

#include "platform/unicode/UnicodeText.h"

namespace korvane {

namespace {

constexpr char32_t primaryMark = U'\u02C8';
constexpr char32_t secondaryMark = U'\u02CC';
constexpr char32_t schwa = U'\u0259';

bool isStressMark(char32_t scalar) {
    return scalar == primaryMark || scalar == secondaryMark;
}

} // namespace

// The combining tilde is not listed, so a nasal vowel is found by its base letter and a mark lands
// in front of both.
const std::set<char32_t>& FrenchPhonology::vowels() {
    static const std::set<char32_t> set({U'a', U'e', U'i', U'o', U'u', U'y', U'ø', U'œ', U'ɛ', U'ɔ', U'ɑ', U'ə', U'ɜ'});
    return set;
}

const std::set<char32_t>& FrenchPhonology::consonants() {
    static const std::set<char32_t> set({U'b', U'd', U'f', U'ɡ', U'k', U'l', U'm', U'n', U'p', U's',
                                         U't', U'v', U'z', U'ʃ', U'ʒ', U'ʁ', U'j', U'w', U'ɲ', U'ŋ'});
    return set;
}

const std::set<char32_t>& FrenchPhonology::onsetSeconds() {
    static const std::set<char32_t> set({U'ʁ', U'l', U'j'});
    return set;
}

int FrenchPhonology::lastVowelIndex(const std::u32string& scalars) {
    const auto& vowelSet = vowels();
    int last = -1;
    for (int i = int(scalars.size()) - 1; i >= 0; --i)
        if (vowelSet.contains(scalars[std::size_t(i)])) {
            last = i;
            break;
        }
    // In "sɛtə" the schwa at 3 yields to the vowel at 1. In "kə" no other vowel exists, so the
    // schwa keeps the stress.
    if (last < 0 || scalars[std::size_t(last)] != schwa || last == 0) return last;
    // A final schwa gives the stress to the vowel before it, whatever it is.
    for (int i = last - 1; i >= 0; --i)
        if (vowelSet.contains(scalars[std::size_t(i)])) return i;
    return last;
}

std::string FrenchPhonology::addStress(std::string_view phonemes, Stress stress) {
    if (stress == Stress::unstressed) return std::string(phonemes);
    std::u32string scalars = platform::unicode::unicodeScalars(phonemes);
    const int index = lastVowelIndex(scalars);
    if (index < 0) return std::string(phonemes);
    // Inserting at the index puts the mark directly before the vowel, not before the syllable:
    // "ami" has index 2 and becomes "amˈi".
    scalars.insert(scalars.begin() + index, stress == Stress::primary ? primaryMark : secondaryMark);
    return platform::unicode::fromScalars(scalars);
}

std::string FrenchPhonology::stripStress(std::string_view phonemes) {
    std::u32string scalars = platform::unicode::unicodeScalars(phonemes);
    std::erase_if(scalars, isStressMark);
    return platform::unicode::fromScalars(scalars);
}

bool FrenchPhonology::startsWithVowel(std::string_view phonemes) {
    for (const char32_t scalar : platform::unicode::unicodeScalars(phonemes)) {
        if (isStressMark(scalar)) continue;
        // The glides are tested separately because vowels() leaves them out, yet a word such as
        // "wazo" still takes liaison.
        return vowels().contains(scalar) || scalar == U'w' || scalar == U'j';
    }
    return false;
}

} // namespace korvane
