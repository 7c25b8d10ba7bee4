// One French word to phonemes at a requested stress, and the all-capital
// tokens that are read letter by letter.

#include "Korvane/TTS/RaruraVav/G2P/French/FrenchPhonology.h"
#include "Korvane/TTS/RaruraVav/G2P/RaruraVavLexicon.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace korvane {

// These win over the lexicon and are handed on as general IPA without stress marks, so mapping and
// stress still follow. They give the form before a pause; liaison adds to it later, as with the t
// of "est".
const std::map<std::string, std::string, std::less<>>& FrenchPhonology::citationOverrides() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"est", "ɛ"},    {"plus", "ply"}, {"tous", "tu"}, {"un", "œ\u0303"}, {"six", "sis"}, {"dix", "dis"},
        {"fils", "fis"}, {"y", "i"},      {"os", "ɔs"},   {"ai", "e"},       {"es", "ɛ"},    {"as", "a"},
        {"eu", "y"},     {"eus", "y"},    {"eut", "y"},   {"août", "ut"},    {"ces", "se"},  {"pays", "pɛi"},
    };
    return table;
}

// Keys are lower-case letters without accents. A character missing here has no name and is left
// out when spelling.
const std::map<std::string, std::string, std::less<>>& FrenchPhonology::letterNames() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"a", "a"},  {"b", "be"},      {"c", "se"},  {"d", "de"},    {"e", "ə"},   {"f", "ɛf"}, {"g", "ʒe"},
        {"h", "aʃ"}, {"i", "i"},       {"j", "ʒi"},  {"k", "ka"},    {"l", "ɛl"},  {"m", "ɛm"}, {"n", "ɛn"},
        {"o", "o"},  {"p", "pe"},      {"q", "ky"},  {"r", "ɛʁ"},    {"s", "ɛs"},  {"t", "te"}, {"u", "y"},
        {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"}, {"y", "iɡʁɛk"}, {"z", "zɛd"},
    };
    return table;
}

std::optional<FrenchPhonology::Pronunciation> FrenchPhonology::lookup(const std::string& word,
                                                                      const RaruraVavLexicon& lexicon) {
    if (const auto found = citationOverrides().find(word); found != citationOverrides().end())
        return Pronunciation::fromIpa(found->second);
    // The word is looked up as given, but the aspirated-h set is asked in lower case. The result
    // is marked as lexicon phonemes so that wordPhonemes does not map them again.
    if (auto phonemes = lexicon.lookup(word))
        return Pronunciation::fromLexicon(std::move(*phonemes),
                                          lexicon.hAspireWords().contains(platform::unicode::lowercased(word)));
    return std::nullopt;
}

FrenchPhonology::WordPronunciation FrenchPhonology::wordPhonemes(const std::string& word, Stress stress,
                                                                 const Lookup& lookup) {
    if (const std::optional<Pronunciation> answer = lookup(word)) {
        if (answer->kind == Pronunciation::Kind::lexicon) {
            // The lexicon's own stress stands only when primary is asked for.
            if (stress == Stress::primary && answer->phonemes.find("\u02C8") != std::string::npos)
                return {answer->phonemes, answer->hAspire};
            // The old marks must go first, because addStress would only add a second one: "amˈi"
            // at secondary becomes "amˌi". This also serves a primary request when the lexicon
            // text has no primary mark.
            return {addStress(stripStress(answer->phonemes), stress), answer->hAspire};
        }
        // The aspirated h is read from the answer itself, not from the mapped text.
        return {addStress(mapToEspeak(answer->phonemes, word), stress), answer->phonemes.starts_with("\u02BC")};
    }
    // An unknown word without a joiner gets no phonemes, and join later leaves it out.
    if (word.find_first_of("-'") == std::string::npos) return {};
    // Unknown compounds and elisions are read piece by piece under one stress.
    std::string joined;
    std::size_t start = 0;
    while (start <= word.size()) {
        const std::size_t end = std::min(word.find_first_of("-'", start), word.size());
        // The pieces contain no joiner, so the recursion goes one level deep. Asking for them
        // unstressed removes the lexicon's marks, which leaves room for the one stress set on the
        // joined text. A piece nobody knows adds nothing.
        if (end > start) joined += wordPhonemes(word.substr(start, end - start), Stress::unstressed, lookup).phonemes;
        start = end + 1;
    }
    return {addStress(joined, stress), false};
}

// "SNCF" is spelled: it is all capitals, has at most five characters and contains no vowel. "ONU"
// has vowels and is read as a word. A single capital is spelled when it has a letter name, except
// "A" and "Y", which are also French words.
bool FrenchPhonology::isSpelledAcronym(std::string_view token) {
    if (token != platform::unicode::uppercased(token)) return false;
    // A token that equals both its upper and lower case has no case at all, so it cannot count as
    // capitals.
    if (token == platform::unicode::lowercased(token)) return false;
    const std::vector<std::string> characters = platform::unicode::graphemeClusters(token);
    if (characters.size() == 1)
        return letterNames().contains(platform::unicode::lowercased(token)) && token != "A" && token != "Y";
    if (characters.size() > 5) return false;
    static const std::vector<std::string> capitalVowels = platform::unicode::graphemeClusters("AEIOUYÀÂÉÈÊËÎÏÔÛÙÜ");
    for (const std::string& character : characters)
        if (std::find(capitalVowels.begin(), capitalVowels.end(), character) != capitalVowels.end()) return false;
    return true;
}

// Every letter but the last takes secondary stress and the last takes primary: "tgv" becomes
// "tˌeʒˌevˈe".
std::string FrenchPhonology::spell(std::string_view word) {
    std::vector<std::string> names;
    for (const std::string& character : platform::unicode::graphemeClusters(word))
        if (const auto found = letterNames().find(character); found != letterNames().end())
            names.push_back(found->second);
    // Without this return, names.back() below would read from an empty vector.
    if (names.empty()) return {};
    std::string spelled;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        std::u32string scalars = platform::unicode::unicodeScalars(names[i]);
        if (const int index = lastVowelIndex(scalars); index >= 0) scalars.insert(scalars.begin() + index, U'\u02CC');
        spelled += platform::unicode::fromScalars(scalars);
    }
    return spelled + addStress(names.back(), Stress::primary);
}

} // namespace korvane
