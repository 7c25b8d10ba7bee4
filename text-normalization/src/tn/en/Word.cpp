/*
 * Splits one token into runs of letters, runs of digits and single symbols, and joins their spoken
 * forms with spaces. parse walks over Unicode scalars instead of bytes, so a sign such as the euro
 * is one symbol. It notes along the way what it met, and these flags decide at the end whether the
 * token is of this class. A character that is no ASCII letter or digit and not in the symbol table
 * ends the attempt.
 */
#include "tn/en/Word.h"

#include "lib/TextUtilities.h"
#include "tn/en/NumberWords.h"

#include <array>
#include <vector>

namespace textnorm::tn::en::word {

namespace {

struct Symbol {
    char32_t character = 0;
    std::string_view spoken;
};

// No dash, dot or comma is listed, so parse refuses a token that holds one. U+00BA, the raised
// "o", looks much like the degree sign and is read as one.
constexpr std::array<Symbol, 23> symbols = {
    {{U'#', "hash"},         {U'$', "dollar"},         {U'%', "percent"},
     {U'&', "and"},          {U'*', "asterisk"},       {U'+', "plus"},
     {U'/', "slash"},        {U'=', "equal sign"},     {U'^', "circumflex"},
     {U'_', "underscore"},   {U'|', "vertical bar"},   {U'@', "at"},
     {U'~', "tilde"},        {U'\u00A3', "pound"},     {U'\u00A5', "yen"},
     {U'\u00A7', "section"}, {U'\u00A9', "copyright"}, {U'\u00AE', "registered trademark"},
     {U'\u00B0', "degree"},  {U'\u00BA', "degree"},    {U'\u20A9', "won"},
     {U'\u20AC', "euro"},    {U'\u2122', "trademark"}}};

std::optional<std::string_view> symbolWord(char32_t character) {
    for (const Symbol& symbol : symbols) {
        if (symbol.character == character) return symbol.spoken;
    }
    return std::nullopt;
}

bool isLetter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

bool isDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

// The second text must already be in lower case, as only the first is folded. Comparing the sizes
// first keeps the index inside both.
bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        char c = text[index];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[index]) return false;
    }
    return true;
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view whole = trimmed(text);
    if (whole.empty() || splitWhitespace(whole).size() != 1) return std::nullopt;
    // Would otherwise come out as "and slash or".
    if (equalsIgnoringAsciiCase(whole, "and/or")) return std::nullopt;

    const std::vector<ScalarSpan> spans = scalarSpans(whole);
    std::vector<std::string> tokens;
    bool hasLetters = false;
    bool hasDigits = false;
    bool hasLowercase = false;
    bool symbolBeforeAlphanumeric = false;
    bool endsWithSymbol = false;
    for (std::size_t index = 0; index < spans.size();) {
        const char32_t c = spans[index].scalar;
        if (isLetter(c) || isDigit(c)) {
            const bool letters = isLetter(c);
            const std::size_t begin = index;
            while (index < spans.size() && (letters ? isLetter(spans[index].scalar) : isDigit(spans[index].scalar))) {
                hasLowercase = hasLowercase || (spans[index].scalar >= U'a' && spans[index].scalar <= U'z');
                ++index;
            }
            // Scalars carry byte offsets, so the run goes from the offset of its first scalar to
            // the end of its last one. The index already points past the run, hence the minus one.
            const std::string_view run = whole.substr(
                spans[begin].offset, spans[index - 1].offset + spans[index - 1].size - spans[begin].offset);
            // Letters are kept in their written case; digits are spelled singly whatever their
            // number, so "abc123" is "abc one two three".
            tokens.push_back(letters ? std::string(run) : spellDigits(run));
            hasLetters = hasLetters || letters;
            hasDigits = hasDigits || !letters;
            // Cleared by each run, so that after the loop the flag speaks of the last piece only.
            endsWithSymbol = false;
            continue;
        }
        const auto spoken = symbolWord(c);
        if (!spoken) return std::nullopt;
        tokens.emplace_back(*spoken);
        endsWithSymbol = true;
        // Looks one scalar ahead: in "AT&T" the "&" is followed by a letter.
        if (index + 1 < spans.size() && (isLetter(spans[index + 1].scalar) || isDigit(spans[index + 1].scalar))) {
            symbolBeforeAlphanumeric = true;
        }
        ++index;
    }

    // Plain words and plain numbers belong to other classes; "ABC123" reads
    // as a code in capitals.
    const bool spoken = endsWithSymbol || symbolBeforeAlphanumeric || (hasLetters && hasDigits && hasLowercase);
    // A symbol anywhere is enough, since the last one either ends the token ("C#") or has a letter
    // or digit after it ("AT&T"). Without symbols it takes letters, digits and a small letter:
    // "abc123" passes and "ABC123" does not.
    if (!spoken) return std::nullopt;
    std::string joined;
    for (const std::string& token : tokens) {
        if (!joined.empty()) joined.push_back(' ');
        joined += token;
    }
    if (joined == whole) return std::nullopt;
    return joined;
}

} // namespace textnorm::tn::en::word
