// Pronunciations in general IPA (citation overrides, elided prefixes, the
// neural fallback's answers) brought onto the phoneme set the French voice
// and its lexicon use, with the vowel and cluster adjustments the written
// word calls for.

#include "Korvane/TTS/RaruraVav/G2P/French/FrenchPhonology.h"
#include "platform/unicode/RegularExpression.h"
#include "platform/unicode/UnicodeText.h"
#include "Korvane/Shared/StringUtils.h"

#include <map>
#include <mutex>

namespace korvane {

namespace {

using platform::unicode::RegularExpression;

// Every pattern this pass uses, compiled once; nothing for one that does not
// compile, which leaves its step without effect.
const std::optional<RegularExpression>& pattern(std::string_view text) {
    static std::mutex lock;
    static std::map<std::string, std::optional<RegularExpression>, std::less<>> compiled;
    std::lock_guard guard(lock);
    auto found = compiled.find(text);
    if (found == compiled.end()) found = compiled.emplace(std::string(text), RegularExpression::make(text)).first;
    return found->second;
}

std::optional<bool> matchesAnywhere(std::string_view patternText, std::string_view text) {
    const auto& expression = pattern(patternText);
    if (!expression) return std::nullopt;
    return !expression->matches(text).empty();
}

std::string replacingAll(std::string_view patternText, std::string_view text, std::string_view replacement) {
    const auto& expression = pattern(patternText);
    if (!expression) return std::string(text);
    return expression->replacingMatches(
        text, [&](const std::vector<std::string>&) { return std::optional<std::string>(replacement); });
}

bool isVowelLetter(std::string_view character, std::string_view letters) {
    return character.size() == 1 && letters.find(character[0]) != std::string_view::npos;
}

} // namespace

std::vector<std::string> FrenchPhonology::allMatches(std::string_view text, std::string_view patternText) {
    std::vector<std::string> groups;
    const auto& expression = pattern(patternText);
    if (!expression) return groups;
    const std::vector<std::size_t> offsets = platform::unicode::utf16ByteOffsets(text);
    for (const auto& match : expression->matchesWithGroups(text)) {
        if (match.groups.size() < 2 || !match.groups[1]) continue;
        const auto& range = *match.groups[1];
        const std::size_t begin = offsets[std::size_t(range.location)];
        groups.emplace_back(text.substr(begin, offsets[std::size_t(range.end())] - begin));
    }
    return groups;
}

std::string FrenchPhonology::mapToEspeak(std::string_view phonemesText, std::string_view word) {
    // Symbols the model writes differently from the voice.
    std::string phonemes = replacingEvery(std::string(phonemesText), "g", "ɡ");
    phonemes = replacingEvery(std::move(phonemes), "ɥ", "y");
    phonemes = replacingEvery(std::move(phonemes), "\u02BC", "");
    phonemes = replacingEvery(std::move(phonemes), "\u203F", "");

    // A written b keeps its voice before a voiceless consonant ("obtenir").
    if (matchesAnywhere("b[tsc]", word).value_or(false)) {
        if (const auto& expression = pattern("p(?=[tsk])")) {
            const auto matches = expression->matches(phonemes);
            if (!matches.empty()) {
                const std::vector<std::size_t> offsets = platform::unicode::utf16ByteOffsets(phonemes);
                const std::size_t begin = offsets[std::size_t(matches.front().location)];
                phonemes.replace(begin, offsets[std::size_t(matches.front().end())] - begin, "b");
            }
        }
    }

    // The schwa of a first syllable spelled consonant + e + single consonant
    // ("petit"), which the model tends to drop.
    {
        const std::vector<std::string> letters = platform::unicode::graphemeClusters(word);
        std::u32string scalars = platform::unicode::unicodeScalars(phonemes);
        if (scalars.size() >= 2 && letters.size() >= 3 && letters[1] == "e" && !isVowelLetter(letters[0], "aeiouy") &&
            !isVowelLetter(letters[2], "aeiouysxz") && (letters.size() == 3 || letters[2] != letters[3]) &&
            consonants().contains(scalars[0]) && consonants().contains(scalars[1]) &&
            !onsetSeconds().contains(scalars[1])) {
            scalars.insert(scalars.begin() + 1, U'ə');
            phonemes = platform::unicode::fromScalars(scalars);
        }
    }

    // An e before a written double consonant is open ("belle").
    for (const std::string& group : allMatches(word, "e(ll|ss|tt|nn|mm|rr)")) {
        const std::string consonant = group == "rr" ? "ʁ" : group.substr(0, 1);
        if (const std::size_t at = phonemes.find("e" + consonant); at != std::string::npos)
            phonemes.replace(at, 1 + consonant.size(), "ɛ" + consonant);
    }

    std::u32string scalars = platform::unicode::unicodeScalars(phonemes);
    const int stressed = lastVowelIndex(scalars);
    const bool keepOpenO = matchesAnywhere("o(mm|nn|pp|ll|tt|rr|ff|cc)", word).value_or(false);
    const bool spelledWithOe = word.find("œ") != std::string_view::npos;

    // Before the stressed vowel the model's open œ and ɔ are closed ones in
    // the voice's set, except in closed syllables.
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const std::optional<char32_t> next = i + 1 < scalars.size() ? std::optional(scalars[i + 1]) : std::nullopt;
        const bool beforeStress = int(i) < stressed;
        if (scalars[i] == U'œ' && next != U'\u0303') {
            const bool beforeLabialOrT = next && (*next == U'v' || *next == U'p' || *next == U't' || *next == U'b');
            if (beforeStress || (beforeLabialOrT && !spelledWithOe)) scalars[i] = U'ø';
        } else if (scalars[i] == U'ɔ' && beforeStress && next != U'\u0303') {
            const bool closedSyllable = next && consonants().contains(*next) && i + 2 < scalars.size() &&
                                        consonants().contains(scalars[i + 2]) &&
                                        !onsetSeconds().contains(scalars[i + 2]);
            if (!closedSyllable && !keepOpenO) scalars[i] = U'o';
        }
    }

    // A schwa between single consonants flanked by vowels is not said.
    if (scalars.size() >= 5) {
        for (std::size_t i = 2; i + 2 < scalars.size(); ++i) {
            if (scalars[i] == U'ə' && consonants().contains(scalars[i - 1]) && consonants().contains(scalars[i + 1]) &&
                vowels().contains(scalars[i - 2]) && vowels().contains(scalars[i + 2]))
                scalars.erase(scalars.begin() + std::ptrdiff_t(i));
        }
    }
    phonemes = platform::unicode::fromScalars(scalars);

    // The voice has no palatal nasal inside a word, nor finally after a, e, ɛ.
    phonemes = replacingAll("ɲ(?!$)", phonemes, "nj");
    phonemes = replacingAll("(?<=[aeɛ])ɲ$", phonemes, "nj");
    // No glide after an obstruent + liquid cluster ("plier").
    phonemes = replacingAll("(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])", phonemes, "i");

    // A circumflex on the last vowel letter lengthens o and y ("côte").
    const auto& circumflex = pattern("[ôû][^aeiouyéèêàâîôû]*e?s?$");
    if (!circumflex) return phonemes;
    if (!circumflex->matches(word).empty()) {
        std::u32string final = platform::unicode::unicodeScalars(phonemes);
        const int index = lastVowelIndex(final);
        if (index >= 0 && (final[std::size_t(index)] == U'o' || final[std::size_t(index)] == U'y')) {
            final.insert(final.begin() + index + 1, U'\u02D0');
            phonemes = platform::unicode::fromScalars(final);
        }
    }
    return phonemes;
}

} // namespace korvane
