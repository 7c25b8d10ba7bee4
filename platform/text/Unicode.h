#pragma once

// The Unicode questions the system asks of UTF-8 text, answered by ICU.
// Invalid UTF-8 is repaired first: every maximal ill-formed subsequence
// becomes U+FFFD, so no answer ever depends on broken bytes.

#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

enum class GeneralCategory {
    uppercaseLetter,
    lowercaseLetter,
    titlecaseLetter,
    modifierLetter,
    otherLetter,
    nonspacingMark,
    spacingMark,
    enclosingMark,
    decimalNumber,
    letterNumber,
    otherNumber,
    connectorPunctuation,
    dashPunctuation,
    openPunctuation,
    closePunctuation,
    initialPunctuation,
    finalPunctuation,
    otherPunctuation,
    mathSymbol,
    currencySymbol,
    modifierSymbol,
    otherSymbol,
    spaceSeparator,
    lineSeparator,
    paragraphSeparator,
    control,
    format,
    surrogate,
    privateUse,
    unassigned,
};

enum class NormalizationForm { nfc, nfd, nfkc, nfkd };

// The Unicode scalars of the text, in order.
std::u32string unicodeScalars(std::string_view text);

// The general category of one scalar (code points outside the Unicode range
// are unassigned).
GeneralCategory generalCategory(char32_t scalar);

// User-perceived characters (extended grapheme clusters), each as UTF-8.
std::vector<std::string> graphemeClusters(std::string_view text);

std::string normalized(std::string_view text, NormalizationForm form);

// Full default case folding, for caseless comparison.
std::string caseFolded(std::string_view text);

// Whether the two texts are canonically equivalent (equal after NFD).
bool canonicallyEquivalent(std::string_view first, std::string_view second);

// The text itself when it is valid UTF-8, otherwise its repaired form.
std::string repairedUtf8(std::string_view text);

} // namespace platform::text
