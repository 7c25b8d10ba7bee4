#pragma once

#include <vector>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Unicode questions about UTF-8 text, answered by ICU so that every part of
// the system counts characters and classifies them the same way.
namespace platform::unicode {

// The Unicode scalars of `text`, or nothing when it is not well-formed UTF-8
// (truncated or overlong sequences, encoded surrogates, values past U+10FFFF).
std::optional<std::u32string> scalars(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters), or
// nothing when `text` is not well-formed UTF-8.
std::optional<std::size_t> graphemeCount(std::string_view text);

// General category Z: space, line and paragraph separators.
bool isSeparator(char32_t scalar);

// Unicode's White_Space property: spaces, tabs, line breaks and the other
// separators text is split at.
bool isWhiteSpace(char32_t scalar);

// General category Cc (controls) or Cf (format characters such as U+200D).
bool isControlOrFormat(char32_t scalar);

// The full lower-case mapping, independent of any locale ("K" as Kelvin
// sign becomes "k"). Text that is not well-formed UTF-8 comes back unchanged.
std::string lowercased(std::string_view text);

// Whether two texts are equal when letter case is ignored (full Unicode case
// folding). Ill-formed bytes count as U+FFFD.
bool caseInsensitiveEquals(std::string_view lhs, std::string_view rhs);

// `text` without the white space and line breaks at either end: every
// space, line or paragraph separator, the controls U+0009 to U+000D and
// U+0085. Ill-formed bytes count as text.
std::string_view trimmingWhitespacesAndNewlines(std::string_view text);

// `text` without the white space at either end, line breaks kept: every
// space separator (U+0020, U+00A0, U+3000, ...) and U+0009. Ill-formed bytes
// count as text.
std::string_view trimmingWhitespaces(std::string_view text);

// --- repairing forms: ill-formed UTF-8 becomes U+FFFD first -------------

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
// The text's first scalar; U+0000 for empty text.
char32_t firstScalar(std::string_view text);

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

// The scalars as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
std::string fromScalars(std::u32string_view scalars);

// The text itself when it is valid UTF-8, otherwise its repaired form.
std::string repairedUtf8(std::string_view text);

// The first and the last user-perceived character (extended grapheme
// cluster) of the text, as a slice of it; empty for empty text. An
// ill-formed byte counts as a character of its own.
std::string_view firstGraphemeCluster(std::string_view text);
std::string_view lastGraphemeCluster(std::string_view text);

// Hands each user-perceived character of the text to `visit`, in order and
// as a slice of it, until `visit` returns false: a caller after the first
// few characters of a long text reads no further than it needs. An
// ill-formed byte counts as a character of its own.
void forEachGraphemeCluster(std::string_view text, const std::function<bool(std::string_view)>& visit);

// Unicode's Alphabetic property (letters, letter numbers and the marks and
// signs that behave as letters).
bool isAlphabetic(char32_t scalar);

// Unicode's Uppercase and Lowercase properties of one scalar ("A", "É"
// and the Roman numeral one are upper case; "ß" and "ª" lower case).
bool isUppercase(char32_t scalar);
bool isLowercase(char32_t scalar);

// Unicode's Diacritic property: combining accents and the spacing marks
// that modify a letter (U+0301, U+00B4, U+02C6), not the letters that carry
// them.
bool isDiacritic(char32_t scalar);

// Unicode's Emoji or Emoji_Presentation property (note that the digits,
// "#" and "*" have the Emoji property too).
bool isEmoji(char32_t scalar);

// Which differences `folded` removes.
struct FoldingOptions {
    bool caseInsensitive = false;
    bool diacriticInsensitive = false;
    bool widthInsensitive = false;
};

// The text with the chosen differences folded away, the same for every
// locale: width folding turns fullwidth and halfwidth forms into their
// ordinary characters, diacritic folding drops the nonspacing marks of the
// canonical decomposition ("é" becomes "e"), case folding is full default
// case folding ("ß" becomes "ss"). The result is in NFC, so two texts fold
// to the same bytes exactly when they are equal under those options.
std::string folded(std::string_view text, FoldingOptions options);

// The number of user-perceived characters (extended grapheme clusters);
// an ill-formed byte counts as a character of its own.
std::size_t graphemeClusterCount(std::string_view text);

// The number of UTF-16 code units the text needs: text ranges handed
// between the clean-up passes and other applications are counted in them.
// An ill-formed byte counts as one unit (its U+FFFD).
std::size_t utf16Length(std::string_view text);

// Letters in the wide sense that word matching uses: general categories L
// and M, so a decomposed accent belongs to its word.
bool isLetterOrMark(char32_t scalar);
// General category M.
bool isMark(char32_t scalar);
// General category L.
bool isLetter(char32_t scalar);
// General category Nd.
bool isDecimalDigit(char32_t scalar);
// Any Unicode numeric type (decimal, digit or numeric: "5", "²", "½", "Ⅻ").
bool hasNumericType(char32_t scalar);
// General categories L, M and N.
bool isAlphanumeric(char32_t scalar);
// The scalar's numeric value when it is a whole number ("7", "٣", "五",
// "Ⅻ" give 7, 3, 5, 12); nothing for fractions ("½") and non-numbers.
std::optional<long long> wholeNumberValue(char32_t scalar);

// The full upper-case mapping, independent of any locale ("ß" becomes
// "SS"). Ill-formed bytes become U+FFFD.
std::string uppercased(std::string_view text);

// Whether one user-perceived character is an upper-case letter: a single
// scalar with the Uppercase property, or a cased character that its own
// upper-case mapping leaves unchanged (a decomposed "É", the title-case
// "ǅ" is not).
bool isUppercaseCharacter(std::string_view character);
// The same question for lower case: a single scalar with the Lowercase
// property ("ß"), or a cased character that its own lower-case mapping
// leaves unchanged (a decomposed "é").
bool isLowercaseCharacter(std::string_view character);

// The pieces of `text` between runs of white space and line breaks (the
// characters trimmingWhitespacesAndNewlines removes), without empty pieces.
std::vector<std::string_view> splitAtWhitespacesAndNewlines(std::string_view text);

// The text in UTF-16, the form in which ranges of UTF-16 units index it;
// ill-formed bytes become U+FFFD, one unit each.
std::u16string utf16(std::string_view text);
// For every UTF-16 unit of the text (as utf16 counts them), the offset of
// the byte where its character starts, and one more entry: the text's size.
// Lets a UTF-16 range cut the UTF-8 text without touching other bytes.
std::vector<std::size_t> utf16ByteOffsets(std::string_view text);
// UTF-16 units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8(std::u16string_view units);

} // namespace platform::unicode
