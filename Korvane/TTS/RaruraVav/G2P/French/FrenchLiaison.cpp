// Liaison: which silent final consonant the spelling of a word makes heard
// before a vowel.

#include "Korvane/TTS/RaruraVav/G2P/French/FrenchPhonology.h"
#include "platform/unicode/RegularExpression.h"
#include "platform/unicode/UnicodeText.h"

namespace korvane {

namespace {

using platform::unicode::RegularExpression;

// Nothing when the pattern does not compile; the caller's step then falls
// back as each rule says.
std::optional<bool> matchesAnywhere(const std::optional<RegularExpression>& expression, std::string_view text) {
    // A pattern that did not compile gives nothing instead of false. Both rules that call this
    // treat nothing as no match.
    if (!expression) return std::nullopt;
    return !expression->matches(text).empty();
}

const std::optional<RegularExpression>& silentSEnding() {
    // The alternatives are anchored at the end, so only the last letters of the spelling count.
    // The expression is built on the first call and kept for later ones.
    static const auto expression = RegularExpression::make("(is|us|és)$");
    return expression;
}

const std::optional<RegularExpression>& verbTEnding() {
    static const auto expression = RegularExpression::make("(ait|aient|eut|ont)$");
    return expression;
}

std::string replacingLastCharacter(std::string_view phonemes, std::string_view replacement) {
    // Cutting a whole grapheme cluster keeps the UTF-8 text valid when the last phoneme takes
    // several bytes. With "sis" and "z" the result is "siz".
    const std::string_view last = platform::unicode::lastGraphemeCluster(phonemes);
    return std::string(phonemes.substr(0, phonemes.size() - last.size())) + std::string(replacement);
}

} // namespace

const std::set<std::string, std::less<>>& FrenchPhonology::sLiaisonWords() {
    static const std::set<std::string, std::less<>> set = {
        "plus",  "nous", "vous",   "sous",  "dans",     "pas",   "mais", "très", "jamais", "trois",
        "moins", "puis", "depuis", "alors", "toujours", "après", "dès",  "chez", "assez"};
    return set;
}

const std::set<std::string, std::less<>>& FrenchPhonology::voicedFinalS() {
    static const std::set<std::string, std::less<>> set = {"six", "dix"};
    return set;
}

const std::set<std::string, std::less<>>& FrenchPhonology::tLiaisonWords() {
    static const std::set<std::string, std::less<>> set = {
        "tout",  "sont",    "ont",    "fait",  "peut", "doit", "vont",   "font", "dont", "quand", "grand", "petit",
        "avant", "pendant", "devant", "était", "est",  "soit", "furent", "sept", "huit", "vingt", "fort"};
    return set;
}

const std::set<std::string, std::less<>>& FrenchPhonology::nasalLiaisonWords() {
    static const std::set<std::string, std::less<>> set = {"en",    "on",   "un",  "bien",    "son",   "mon", "ton",
                                                           "aucun", "rien", "bon", "certain", "plein", "lun"};
    return set;
}

std::string FrenchPhonology::applyLiaison(std::string_view wordText, std::string_view phonemes) {
    std::string word(wordText);
    // Apostrophes go first so that the endings and word tables compare letters only. A bare
    // elision such as "l'" arrives from the pipeline with an empty spelling and leaves with its
    // phonemes unchanged.
    std::erase(word, '\'');
    if (word.empty()) return std::string(phonemes);
    const std::string_view letter = platform::unicode::lastGraphemeCluster(word);

    // The last sound is the last scalar that is not a stress mark. For a nasal vowel that is the
    // combining tilde U+0303, not the vowel letter, and the rules below depend on it.
    const std::u32string scalars = platform::unicode::unicodeScalars(phonemes);
    std::optional<char32_t> final;
    for (auto it = scalars.rbegin(); it != scalars.rend(); ++it)
        if (*it != U'\u02C8' && *it != U'\u02CC') {
            final = *it;
            break;
        }
    if (!final) return std::string(phonemes);

    const std::string unchanged(phonemes);
    const auto endsWith = [&](std::string_view ending) { return word.ends_with(ending); };
    if (letter == "s" || letter == "x" || letter == "z") {
        // The s is already heard, so the voiced words swap it for z ("six", "sis" to "siz").
        // Spellings in -es get a z after it, and the rest stay as they are.
        if (*final == U's' || *final == U'z') {
            if (voicedFinalS().contains(word)) return replacingLastCharacter(phonemes, "z");
            if (endsWith("es")) return unchanged + "z";
            return unchanged;
        }
        // This table has to be asked before the ending pattern. "vous" and "trois" end in "us" and
        // "is", so the pattern would otherwise deny them their z.
        if (sLiaisonWords().contains(word)) return unchanged + "z";
        if (matchesAnywhere(silentSEnding(), word).value_or(false)) return unchanged;
        return unchanged + "z";
    }
    if (letter == "n") {
        // The n is added after the nasal vowel, which keeps its tilde: "bɔ̃" becomes "bɔ̃n". A
        // listed word whose phonemes do not end in the tilde gets nothing.
        if (nasalLiaisonWords().contains(word) && *final == U'\u0303') return unchanged + "n";
        return unchanged;
    }
    if (letter == "t" || letter == "d") {
        // A consonant as the last sound tells the silent verb ending from a word such as "vent",
        // which ends in a nasal vowel. "paʁl" for "parlent" becomes "paʁlt". The test comes before
        // the next one, so a verb whose stem already ends in t still gains the liaison t.
        if (endsWith("ent") && consonants().contains(*final)) return unchanged + "t";
        // "sept" and "huit" are in the table below, but a t that is already heard must not be
        // doubled.
        if (*final == U't' || *final == U'd') return unchanged;
        if (tLiaisonWords().contains(word)) return unchanged + "t";
        if (matchesAnywhere(verbTEnding(), word).value_or(false)) return unchanged + "t";
        return unchanged;
    }
    if (letter == "f") {
        if (word == "neuf" && *final == U'f') return replacingLastCharacter(phonemes, "v");
        return unchanged;
    }
    if (letter == "p") {
        // The p is added only while it is silent; phonemes that already end in p stay as they are.
        if ((word == "trop" || word == "beaucoup") && *final != U'p') return unchanged + "p";
        return unchanged;
    }
    return unchanged;
}

} // namespace korvane
