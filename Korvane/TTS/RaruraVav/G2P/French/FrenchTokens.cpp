// Cutting French text into words and punctuation, the fixed phrases with a
// pronunciation of their own, and gluing phonemes back into one text.

#include "Korvane/TTS/RaruraVav/G2P/French/FrenchPhonology.h"
#include "platform/unicode/UnicodeText.h"

namespace korvane {

using platform::unicode::firstScalar;
using platform::unicode::isLetter;

namespace {

using platform::unicode::GeneralCategory;} // namespace

// The first match in table order wins. Words must be in lower case, since only the token side is
// lowercased when comparing. Phonemes are used as written, so stress marks and inner spaces belong
// in the entry. "c'est-à-dire" is one word here because the tokenizer keeps its joiners.
const std::vector<FrenchPhonology::Phrase>& FrenchPhonology::phrases() {
    static const std::vector<Phrase> table = {
        {{"tout", "le", "monde"}, "tulmˈɔ\u0303d"},
        {{"parce", "que"}, "paʁskˌə"},
        {{"est-ce", "que"}, "ɛs kə"},
        {{"c'est-à-dire"}, "sɛtadˈiʁ"},
        {{"etc"}, "ɛtseteʁˈa"},
    };
    return table;
}

const std::set<std::string, std::less<>>& FrenchPhonology::pauseMarks() {
    static const std::set<std::string, std::less<>> set = {",", ".", "!", "?", ";",  ":",      "\u2014", "\u2026",
                                                           "(", ")", "«", "»", "\"", "\u201C", "\u201D"};
    return set;
}

// Works on grapheme clusters and classifies each by its first scalar, so a letter with combining
// accents stays one character. Joining the token texts does not restore the input: spaces become
// flags, and digits and underscores vanish.
std::vector<FrenchPhonology::Token> FrenchPhonology::tokenize(std::string_view text) {
    const std::vector<std::string> characters = platform::unicode::graphemeClusters(text);
    const std::size_t count = characters.size();
    std::vector<Token> tokens;
    bool pendingSpace = false;
    std::size_t i = 0;
    while (i < count) {
        const std::string& character = characters[i];
        const char32_t scalar = firstScalar(character);
        if (platform::unicode::isWhiteSpace(scalar)) {
            // The flag stays set until a token is emitted, so a run of spaces counts once. In "a 5
            // b" the dropped digit does not lose the space before "b".
            pendingSpace = true;
            ++i;
        } else if (isLetter(firstScalar(character))) {
            std::size_t j = i;
            while (j < count && isLetter(firstScalar(characters[j]))) ++j;
            // Elisions and compounds stay one word: a joiner counts only with
            // a letter after it.
            while (j + 1 < count && (characters[j] == "'" || characters[j] == "-") && isLetter(firstScalar(characters[j + 1]))) {
                ++j;
                while (j < count && isLetter(firstScalar(characters[j]))) ++j;
            }
            // An elided article keeps its apostrophe before a space or mark.
            if (j < count && characters[j] == "'") ++j;
            Token token{{}, true, pendingSpace};
            for (std::size_t k = i; k < j; ++k) token.text += characters[k];
            tokens.push_back(std::move(token));
            pendingSpace = false;
            i = j;
        } else if (platform::unicode::hasNumericType(scalar) || character == "_") {
            // Numbers are spelled out before this pass; what is left is noise.
            ++i;
        } else {
            // Each cluster is its own token, so three dots in a row give three marks.
            tokens.push_back({character, false, pendingSpace});
            pendingSpace = false;
            ++i;
        }
    }
    return tokens;
}

std::optional<FrenchPhonology::PhraseMatch> FrenchPhonology::matchPhrase(const std::vector<Token>& tokens,
                                                                         std::size_t start) {
    for (const Phrase& phrase : phrases()) {
        const std::size_t n = phrase.words.size();
        // A phrase too long for the remaining tokens is skipped without ending the search, because
        // a shorter one later in the table may still fit.
        if (start + n > tokens.size()) continue;
        bool matches = true;
        for (std::size_t k = 0; k < n && matches; ++k) {
            const Token& token = tokens[start + k];
            matches = token.isWord && platform::unicode::lowercased(token.text) == phrase.words[k];
        }
        if (matches) return PhraseMatch{phrase.phonemes, n};
    }
    return std::nullopt;
}

// Spaces come from the source text, except that two adjacent words are separated even without one,
// as when a digit between them was dropped. The output never starts with an added space.
std::string FrenchPhonology::join(const std::vector<Part>& parts) {
    std::string output;
    bool previousWasWord = false;
    bool spaceSeen = false;
    for (const Part& part : parts) {
        // This must precede the check for empty text. A word without phonemes is skipped, but the
        // space before it still separates its neighbours.
        if (part.spaceBefore) spaceSeen = true;
        if (part.text.empty()) continue;
        if (!output.empty() && (spaceSeen || (previousWasWord && part.isWord))) output += ' ';
        output += part.text;
        previousWasWord = part.isWord;
        spaceSeen = false;
    }
    return output;
}

} // namespace korvane
