/*
 * Answers questions about UTF-8 text and single code points through ICU: validation, trimming,
 * splitting, case, normalisation, character breaking and conversion to and from UTF-16. Ill-formed
 * input is refused by scalars and graphemeCount, while unicodeScalars and its callers read U+FFFD
 * in its place. Character breaking runs on the UTF-8 bytes themselves, so its boundaries are byte
 * offsets that can cut the text directly. Apart from graphemeCount, it shares one iterator per
 * thread, set up by withCharacterBreaks. Functions that return string_view point into the caller's
 * text, which has to outlive the result.
 */
#include "platform/unicode/UnicodeText.h"

#include "platform/unicode/IcuStrings.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace platform::unicode {

namespace {

// ASCII is answered without asking ICU: the text normalizer trims and
// splits every span it tries, and nearly all of its text is ASCII. Of the
// ASCII characters only the controls U+0009 to U+000D and the space are
// white space (U+001C to U+001F are controls, not separators, to ICU).
bool isWhitespaceOrNewline(UChar32 c) {
    if (c < 0) return false; // ill-formed UTF-8
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    // U+0085 (next line) is a control character by category, so the switch below would miss it.
    if (c == 0x85) return true;
    switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

// Narrower than isWhitespaceOrNewline: line feeds, U+0085 and the line and paragraph separators do
// not count, but a no-break space does, being a space separator. Ill-formed input, read as a
// negative value, never counts.
bool isWhitespace(UChar32 c) {
    if (c >= 0 && c < 0x80) return c == 0x09 || c == 0x20;
    return c >= 0 && u_charType(c) == U_SPACE_SEPARATOR;
}

// Moves inward from both ends while `isTrimmed` holds and returns the part between as a view into
// `text`. Both predicates in use reject ill-formed bytes, so trimming stops at them and leaves
// them in place.
template <class Predicate>
std::string_view trimming(std::string_view text, Predicate isTrimmed) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (!isTrimmed(c)) break;
        // Committed only after the test, so `begin` stays in front of the first character that is
        // kept.
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        // `begin` is the lower limit, so the backward step cannot enter what the first loop
        // removed. A text of nothing but trimmed characters ends the first loop at `length`, skips
        // this one and gives an empty view.
        U8_PREV(bytes, begin, previous, c);
        if (!isTrimmed(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

} // namespace

// The strict decoder: a single ill-formed sequence makes the whole result empty-handed, whereas
// unicodeScalars puts U+FFFD there. Empty text is valid and gives an empty string, not nullopt.
std::optional<std::u32string> scalars(std::string_view text) {
    std::u32string result;
    // A scalar takes at least one byte, so the byte count is always room enough.
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // ICU offsets are 32 bits wide. A size that does not survive the cast is refused rather than
    // read in part.
    if (static_cast<std::size_t>(length) != text.size()) return std::nullopt;
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0) return std::nullopt;
        result.push_back(static_cast<char32_t>(scalar));
    }
    return result;
}

// Counts user-perceived characters, with nothing for ill-formed text; graphemeClusterCount is the
// variant that counts such text anyway. Failures inside ICU are thrown, not reported as nullopt.
std::optional<std::size_t> graphemeCount(std::string_view text) {
    if (!scalars(text)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU character breaking: ") + u_errorName(status));
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU text access: ") + u_errorName(status));
    iterator->setText(utext, status);
    std::size_t count = 0;
    if (U_SUCCESS(status)) {
        // The iterator starts at offset 0, so each further boundary is the end of one character.
        // For "e" followed by U+0301 the only one is at byte 3, which gives a count of 1; empty
        // text gives 0.
        for (std::int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE;
             boundary = iterator->next()) {
            ++count;
        }
    }
    // Closed before the status is looked at, so the throw below does not leak it.
    utext_close(utext);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU character breaking: ") + u_errorName(status));
    return count;
}

// Tests the general category (space, line or paragraph separator), so tab and line feed, which are
// controls, are not separators here.
bool isSeparator(char32_t scalar) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_Z_MASK) != 0;
}

// Tests the White_Space property, which does include tab, line feed and U+0085, unlike
// isSeparator.
bool isWhiteSpace(char32_t scalar) {
    return u_isUWhiteSpace(static_cast<UChar32>(scalar)) != 0;
}

// Format characters are the invisible ones such as U+200D, the zero width joiner.
bool isControlOrFormat(char32_t scalar) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

// Beyond ASCII the full Unicode mappings apply, so the length can change: U+0130, two bytes,
// becomes "i" and U+0307, three bytes.
std::string lowercased(std::string_view text) {
    // ASCII text lowercases letter by letter in every locale but Turkish
    // and Lithuanian, and the root locale is neither.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return lower;
    }
    // Ill-formed text comes back byte for byte, neither lowercased nor repaired.
    if (!scalars(text)) return std::string(text);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

// Compares under full case folding, so "ß" equals "SS". Nothing is normalised here: a precomposed
// "é" and "e" with U+0301 stay different, which is what canonicallyEquivalent is for.
bool caseInsensitiveEquals(std::string_view lhs, std::string_view rhs) {
    return toUnicodeString(lhs).caseCompare(toUnicodeString(rhs), U_FOLD_CASE_DEFAULT) == 0;
}

std::string_view trimmingWhitespacesAndNewlines(std::string_view text) {
    return trimming(text, isWhitespaceOrNewline);
}

// Line breaks stop the trimming: a space, a line feed, "ab" and a space give the line feed and
// "ab".
std::string_view trimmingWhitespaces(std::string_view text) {
    return trimming(text, isWhitespace);
}

} // namespace platform::unicode

namespace platform::unicode {

namespace {

// The instances are singletons owned by ICU, hence a reference that callers must not delete. A
// form outside the four cases leaves the pointer null and ends in the throw.
const icu::Normalizer2& normalizer(NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = nullptr;
    switch (form) {
    case NormalizationForm::nfc:
        instance = icu::Normalizer2::getNFCInstance(status);
        break;
    case NormalizationForm::nfd:
        instance = icu::Normalizer2::getNFDInstance(status);
        break;
    case NormalizationForm::nfkc:
        instance = icu::Normalizer2::getNFKCInstance(status);
        break;
    case NormalizationForm::nfkd:
        instance = icu::Normalizer2::getNFKDInstance(status);
        break;
    }
    // The normalisation data ships inside libicudata; without it ICU itself is broken.
    if (U_FAILURE(status) || instance == nullptr) throw std::runtime_error("ICU normalization data is unavailable");
    return *instance;
}

} // namespace

// Empty text gives U+0000, the same answer as text that starts with a NUL, so a caller that must
// tell them apart checks for empty first. An ill-formed start gives U+FFFD.
char32_t firstScalar(std::string_view text) {
    if (text.empty()) return U'\0';
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t index = 0;
    UChar32 scalar = 0;
    U8_NEXT_OR_FFFD(bytes, index, static_cast<int32_t>(text.size()), scalar);
    return static_cast<char32_t>(scalar);
}

// The lenient decoder: it never fails, and ill-formed sequences each become U+FFFD. utf16 and
// utf16Length build on it, which keeps their idea of the text the same.
std::u32string unicodeScalars(std::string_view text) {
    std::u32string scalars;
    scalars.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t index = 0;
    while (index < length) {
        UChar32 scalar;
        U8_NEXT_OR_FFFD(bytes, index, length, scalar);
        scalars.push_back(static_cast<char32_t>(scalar));
    }
    return scalars;
}

// Translates ICU's category into the project's own enum, so callers need no ICU header. Surrogate
// code points are accepted and have their own category; values past U+10FFFF count as unassigned.
GeneralCategory generalCategory(char32_t scalar) {
    if (scalar > 0x10FFFF) return GeneralCategory::unassigned;
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_UPPERCASE_LETTER:
        return GeneralCategory::uppercaseLetter;
    case U_LOWERCASE_LETTER:
        return GeneralCategory::lowercaseLetter;
    case U_TITLECASE_LETTER:
        return GeneralCategory::titlecaseLetter;
    case U_MODIFIER_LETTER:
        return GeneralCategory::modifierLetter;
    case U_OTHER_LETTER:
        return GeneralCategory::otherLetter;
    case U_NON_SPACING_MARK:
        return GeneralCategory::nonspacingMark;
    case U_COMBINING_SPACING_MARK:
        return GeneralCategory::spacingMark;
    case U_ENCLOSING_MARK:
        return GeneralCategory::enclosingMark;
    case U_DECIMAL_DIGIT_NUMBER:
        return GeneralCategory::decimalNumber;
    case U_LETTER_NUMBER:
        return GeneralCategory::letterNumber;
    case U_OTHER_NUMBER:
        return GeneralCategory::otherNumber;
    case U_CONNECTOR_PUNCTUATION:
        return GeneralCategory::connectorPunctuation;
    case U_DASH_PUNCTUATION:
        return GeneralCategory::dashPunctuation;
    case U_START_PUNCTUATION:
        return GeneralCategory::openPunctuation;
    case U_END_PUNCTUATION:
        return GeneralCategory::closePunctuation;
    case U_INITIAL_PUNCTUATION:
        return GeneralCategory::initialPunctuation;
    case U_FINAL_PUNCTUATION:
        return GeneralCategory::finalPunctuation;
    case U_OTHER_PUNCTUATION:
        return GeneralCategory::otherPunctuation;
    case U_MATH_SYMBOL:
        return GeneralCategory::mathSymbol;
    case U_CURRENCY_SYMBOL:
        return GeneralCategory::currencySymbol;
    case U_MODIFIER_SYMBOL:
        return GeneralCategory::modifierSymbol;
    case U_OTHER_SYMBOL:
        return GeneralCategory::otherSymbol;
    case U_SPACE_SEPARATOR:
        return GeneralCategory::spaceSeparator;
    case U_LINE_SEPARATOR:
        return GeneralCategory::lineSeparator;
    case U_PARAGRAPH_SEPARATOR:
        return GeneralCategory::paragraphSeparator;
    case U_CONTROL_CHAR:
        return GeneralCategory::control;
    case U_FORMAT_CHAR:
        return GeneralCategory::format;
    case U_SURROGATE:
        return GeneralCategory::surrogate;
    case U_PRIVATE_USE_CHAR:
        return GeneralCategory::privateUse;
    default:
        return GeneralCategory::unassigned;
    }
}

std::string normalized(std::string_view text, NormalizationForm form) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer(form).normalize(toUnicodeString(text), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
    return toUtf8(result);
}

// Meant for comparing, not for display: "ß" becomes "ss". The result is not normalised.
std::string caseFolded(std::string_view text) {
    return toUtf8(toUnicodeString(text).foldCase(U_FOLD_CASE_DEFAULT));
}

// Compares the decomposed forms, so U+00E9 equals "e" followed by U+0301. Identical bytes are
// settled first, without any conversion.
bool canonicallyEquivalent(std::string_view first, std::string_view second) {
    if (first == second) return true;
    const icu::Normalizer2& nfd = normalizer(NormalizationForm::nfd);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString left = nfd.normalize(toUnicodeString(first), status);
    // ICU calls do nothing once the status they are given holds a failure, so the single check
    // below covers both calls.
    icu::UnicodeString right = nfd.normalize(toUnicodeString(second), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
    return left == right;
}

// The round trip through UTF-16 does the repair; nothing here inspects the bytes.
std::string repairedUtf8(std::string_view text) {
    return toUtf8(toUnicodeString(text));
}

} // namespace platform::unicode

namespace platform::unicode {

namespace {

// One character-break iterator per thread: making one loads rule data,
// and callers ask about many short pieces one after another.
icu::BreakIterator& characterBreaks() {
    // An iterator carries its text and position, so threads could not share one. If the
    // initializer throws, the variable stays uninitialized and the thread's next call tries again.
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) throw std::runtime_error("ICU grapheme break data is unavailable");
        return made;
    }();
    return *breaks;
}

// Runs `use` with the character breaks set on the UTF-8 bytes of `text`.
template <class Use>
auto withCharacterBreaks(std::string_view text, Use use) {
    // `use` has to finish with the iterator before it returns and must not start another break
    // search on the same thread, since that would move the shared iterator to a different text.
    // Its result is stored, so it has to return a value.
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU text access: ") + u_errorName(status));
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(utext, status);
    if (U_FAILURE(status)) {
        utext_close(utext);
        throw std::runtime_error(std::string("ICU character breaking: ") + u_errorName(status));
    }
    auto result = use(breaks);
    // The iterator keeps its own shallow copy; the next setText replaces it.
    utext_close(utext);
    return result;
}

} // namespace

std::string fromScalars(std::u32string_view scalars) {
    std::string text;
    // Only a lower bound, one byte per scalar; the string grows when there are longer sequences.
    text.reserve(scalars.size());
    for (char32_t scalar : scalars) {
        // The append macro below checks nothing, so values UTF-8 cannot encode, surrogates and
        // anything past U+10FFFF, have to be replaced first.
        if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = 0xFFFD;
        std::uint8_t bytes[U8_MAX_LENGTH];
        std::int32_t length = 0;
        U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(scalar));
        text.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
    return text;
}

std::string_view firstGraphemeCluster(std::string_view text) {
    if (text.empty()) return {};
    // The first boundary after offset 0 is the end of the first character. For "e", U+0301 and "x"
    // that is 3, so the view holds the three bytes of the accented letter.
    const std::int32_t end = withCharacterBreaks(text, [](icu::BreakIterator& breaks) { return breaks.following(0); });
    if (end == icu::BreakIterator::DONE) return text;
    return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view lastGraphemeCluster(std::string_view text) {
    if (text.empty()) return {};
    // Mirrors firstGraphemeCluster from the end: for "x", "e" and U+0301, four bytes long, the
    // boundary before offset 4 is 1, and the view runs from there.
    const std::int32_t start = withCharacterBreaks(
        text, [&](icu::BreakIterator& breaks) { return breaks.preceding(static_cast<std::int32_t>(text.size())); });
    if (start == icu::BreakIterator::DONE) return text;
    return text.substr(static_cast<std::size_t>(start));
}

// Wider than isLetter: the Alphabetic property also covers letter numbers such as the Roman
// numeral U+2160 and some combining marks.
bool isAlphabetic(char32_t scalar) {
    return scalar <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC);
}

// A property test, not a category test, so U+2160 is uppercase although its category is letter
// number.
bool isUppercase(char32_t scalar) {
    return scalar <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_UPPERCASE);
}

bool isLowercase(char32_t scalar) {
    return scalar <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_LOWERCASE);
}

// Unlike isMark, this includes spacing characters such as "^" and "`".
bool isDiacritic(char32_t scalar) {
    return scalar <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DIACRITIC);
}

// The Emoji property also holds for the ASCII digits, "#" and "*", so a true result does not mean
// the scalar is shown as a picture.
bool isEmoji(char32_t scalar) {
    return scalar <= 0x10FFFF && (u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI) ||
                                  u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI_PRESENTATION));
}

// Builds a comparison key in a fixed order: width, case, diacritics, then composition. Each step
// works on the result of the one before.
std::string folded(std::string_view text, FoldingOptions options) {
    icu::UnicodeString unicode = toUnicodeString(text);
    if (options.widthInsensitive) {
        // Only the <wide> and <narrow> compatibility mappings: other
        // compatibility forms (ligatures, superscripts) stay distinct.
        const icu::Normalizer2& nfkd = normalizer(NormalizationForm::nfkd);
        icu::UnicodeString narrowed;
        for (std::int32_t index = 0; index < unicode.length();) {
            const UChar32 scalar = unicode.char32At(index);
            index += U16_LENGTH(scalar);
            const auto type = u_getIntPropertyValue(scalar, UCHAR_DECOMPOSITION_TYPE);
            icu::UnicodeString decomposition;
            // Fullwidth "A" (U+FF21) becomes plain "A". Halfwidth U+FF76 and U+FF9E become U+30AB
            // and U+3099, which the final composition joins into U+30AC unless the diacritics step
            // has removed the mark.
            if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd.getDecomposition(scalar, decomposition)) {
                narrowed.append(decomposition);
            } else {
                narrowed.append(scalar);
            }
        }
        unicode = narrowed;
    }
    // Case folding first: it can itself produce combining marks ("ǰ").
    if (options.caseInsensitive) unicode.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    if (options.diacriticInsensitive) {
        // Decomposing separates a letter from its accents, "é" into "e" and U+0301, so the loop
        // can drop the accent alone. Letters without a decomposition, such as "ø", stay as they
        // are.
        const icu::UnicodeString decomposed = normalizer(NormalizationForm::nfd).normalize(unicode, status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
        icu::UnicodeString bare;
        for (std::int32_t index = 0; index < decomposed.length();) {
            const UChar32 scalar = decomposed.char32At(index);
            index += U16_LENGTH(scalar);
            // Only nonspacing marks go; spacing and enclosing marks are kept.
            if (u_charType(scalar) != U_NON_SPACING_MARK) bare.append(scalar);
        }
        unicode = bare;
    }
    // Runs whatever the options are, so canonically equivalent inputs give the same key even with
    // every option off.
    const icu::UnicodeString composed = normalizer(NormalizationForm::nfc).normalize(unicode, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
    return toUtf8(composed);
}

} // namespace platform::unicode

namespace platform::unicode {

namespace {

// Printable ASCII without CR: every byte is a character of its own, which
// spares the break iterator on the short words matching asks about most.
bool isSimpleAscii(std::string_view text) {
    // Control characters such as tab and line feed pass as well. CR is refused because CR LF is
    // one character of two bytes.
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || byte == '\r') return false;
    }
    return true;
}

// Hands `visit` half-open byte ranges that follow each other without gaps: "e", U+0301 and "x"
// give 0 to 3, then 3 to 4.
template <class Visit>
void forEachClusterBoundary(std::string_view text, Visit visit) {
    // The UTF-8 text access of ICU reads ill-formed bytes as U+FFFD, one
    // character per maximal ill-formed subsequence.
    withCharacterBreaks(text, [&](icu::BreakIterator& breaks) {
        std::int32_t start = breaks.first();
        for (std::int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next()) {
            visit(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
        }
        // Serves only to give withCharacterBreaks a value to store.
        return 0;
    });
}

} // namespace

// Returns copies, since the pieces are cut from a local repaired string that views would not
// survive.
std::vector<std::string> graphemeClusters(std::string_view text) {
    std::vector<std::string> clusters;
    if (isSimpleAscii(text)) {
        clusters.reserve(text.size());
        for (char c : text) clusters.emplace_back(1, c);
        return clusters;
    }
    // Repaired first, so every cluster is valid UTF-8. The offsets found below belong to this
    // string, not to `text`.
    const std::string repaired = repairedUtf8(text);
    forEachClusterBoundary(
        repaired, [&](std::size_t start, std::size_t end) { clusters.push_back(repaired.substr(start, end - start)); });
    return clusters;
}

// Passes views into `text` itself, so unlike graphemeClusters it copies nothing and hands over
// ill-formed bytes unrepaired. The walk ends as soon as `visit` returns false.
void forEachGraphemeCluster(std::string_view text, const std::function<bool(std::string_view)>& visit) {
    if (text.empty()) return;
    if (isSimpleAscii(text)) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (!visit(text.substr(i, 1))) return;
        }
        return;
    }
    withCharacterBreaks(text, [&](icu::BreakIterator& breaks) {
        std::int32_t start = breaks.first();
        for (std::int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next()) {
            const auto from = static_cast<std::size_t>(start);
            // Leaves the loop only, so withCharacterBreaks still closes its text access after an
            // early stop.
            if (!visit(text.substr(from, static_cast<std::size_t>(end) - from))) break;
        }
        return 0;
    });
}

// Ill-formed bytes are counted as characters here, where graphemeCount would give nothing.
std::size_t graphemeClusterCount(std::string_view text) {
    if (isSimpleAscii(text)) return text.size();
    std::size_t count = 0;
    forEachClusterBoundary(text, [&](std::size_t, std::size_t) { ++count; });
    return count;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    // Scalars above U+FFFF need a surrogate pair, so "a😀" is 1 + 2 = 3 units. The same limit
    // decides in utf16, so this equals the size of its result.
    for (char32_t scalar : unicodeScalars(text)) units += scalar > 0xFFFF ? 2 : 1;
    return units;
}

bool isLetterOrMark(char32_t scalar) {
    return scalar <= 0x10FFFF && (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isLetter(char32_t scalar) {
    return scalar <= 0x10FFFF && (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_L_MASK) != 0;
}

bool isMark(char32_t scalar) {
    return scalar <= 0x10FFFF && (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_M_MASK) != 0;
}

// Decimal digits of any script count, such as the Arabic-Indic "٣", but "²" does not, as its
// category is other number.
bool isDecimalDigit(char32_t scalar) {
    return scalar <= 0x10FFFF && u_charType(static_cast<UChar32>(scalar)) == U_DECIMAL_DIGIT_NUMBER;
}

// The widest of the number tests: "²", "½" and the ideograph "五" all have a numeric type.
bool hasNumericType(char32_t scalar) {
    return scalar <= 0x10FFFF && u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::optional<long long> wholeNumberValue(char32_t scalar) {
    if (scalar > 0x10FFFF) return std::nullopt;
    double value = u_getNumericValue(static_cast<UChar32>(scalar));
    // ICU's marker for no value is itself a whole number, so it needs its own test. Fractions such
    // as "½" fail the floor test, and the size limit stays below 2^53, where a double still holds
    // whole numbers exactly.
    if (value == U_NO_NUMERIC_VALUE || value != std::floor(value) || std::fabs(value) > 9.0e15) return std::nullopt;
    return static_cast<long long>(value);
}

// Marks are included, so the accent of a decomposed letter does not break up a word, and so are
// all numbers, "½" among them.
bool isAlphanumeric(char32_t scalar) {
    return scalar <= 0x10FFFF &&
           (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Uses the full mappings, so the text can grow: "ß" becomes "SS".
std::string uppercased(std::string_view text) {
    icu::UnicodeString unicode = toUnicodeString(text);
    unicode.toUpper(icu::Locale::getRoot());
    return toUtf8(unicode);
}

// Judges a whole character, which may be several scalars. "E" with U+0301 fails the single-scalar
// test, but uppercasing leaves it alone and lowercasing changes it, so it is uppercase.
bool isUppercaseCharacter(std::string_view character) {
    const std::u32string scalars = unicodeScalars(character);
    if (scalars.empty()) return false;
    const auto first = static_cast<UChar32>(scalars.front());
    if (scalars.size() == 1 && u_hasBinaryProperty(first, UCHAR_UPPERCASE)) return true;
    // The mapped results are compared with the repaired text, so that a replaced ill-formed byte
    // is not mistaken for a change of case.
    const std::string repaired = repairedUtf8(character);
    // This also rules out titlecase characters such as U+01C5, which uppercasing still changes.
    if (uppercased(repaired) != repaired) return false;
    if (lowercased(repaired) != repaired) return true;
    return scalars.size() == 1 && u_hasBinaryProperty(first, UCHAR_CASED);
}

// The mirror image of isUppercaseCharacter: "e" with U+0301 is left alone by lowercasing and
// changed by uppercasing, so it is lowercase.
bool isLowercaseCharacter(std::string_view character) {
    const std::u32string scalars = unicodeScalars(character);
    if (scalars.empty()) return false;
    const auto first = static_cast<UChar32>(scalars.front());
    if (scalars.size() == 1 && u_hasBinaryProperty(first, UCHAR_LOWERCASE)) return true;
    const std::string repaired = repairedUtf8(character);
    if (lowercased(repaired) != repaired) return false;
    if (uppercased(repaired) != repaired) return true;
    return scalars.size() == 1 && u_hasBinaryProperty(first, UCHAR_CASED);
}

// The pieces are views into `text` and are never empty: " a  b" gives "a" and "b". Ill-formed
// bytes are not white space and stay inside their piece.
std::vector<std::string_view> splitAtWhitespacesAndNewlines(std::string_view text) {
    std::vector<std::string_view> pieces;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t pieceStart = 0;
    std::int32_t offset = 0;
    while (offset < length) {
        const std::int32_t scalarStart = offset;
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        if (!isWhitespaceOrNewline(c)) continue;
        // False at leading white space and at the second of two in a row, where the piece would be
        // empty.
        if (scalarStart > pieceStart) {
            pieces.push_back(
                text.substr(static_cast<std::size_t>(pieceStart), static_cast<std::size_t>(scalarStart - pieceStart)));
        }
        pieceStart = offset;
    }
    // The last piece has no white space after it to close it, so it is added here.
    if (length > pieceStart) pieces.push_back(text.substr(static_cast<std::size_t>(pieceStart)));
    return pieces;
}

std::u16string utf16(std::string_view text) {
    std::u16string units;
    // No scalar needs more UTF-16 units than it has bytes, so this is always enough.
    units.reserve(text.size());
    for (char32_t scalar : unicodeScalars(text)) {
        if (scalar > 0xFFFF) {
            // U+1F600 becomes 0xF600; its upper bits, 0x3D, give 0xD83D and its lower ten, 0x200,
            // give 0xDE00.
            scalar -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (scalar >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (scalar & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(scalar));
        }
    }
    return units;
}

// Maps a UTF-16 index to the byte offset where its scalar starts, for turning UTF-16 ranges into
// cuts of the UTF-8 text. "a😀" gives 0, 1, 1, 5.
std::vector<std::size_t> utf16ByteOffsets(std::string_view text) {
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size() + 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t index = 0;
    while (index < length) {
        const int32_t start = index;
        UChar32 scalar;
        U8_NEXT_OR_FFFD(bytes, index, length, scalar);
        offsets.push_back(static_cast<std::size_t>(start));
        // Both halves of a surrogate pair point to the same start, so an index between them does
        // not cut into the byte sequence.
        if (scalar > 0xFFFF) offsets.push_back(static_cast<std::size_t>(start));
    }
    // One entry more than there are units, so a range that ends at the end of the text can be
    // looked up too.
    offsets.push_back(text.size());
    return offsets;
}

std::string utf8(std::u16string_view units) {
    std::u32string scalars;
    scalars.reserve(units.size());
    for (std::size_t index = 0; index < units.size(); ++index) {
        const char16_t unit = units[index];
        // The bounds test comes before the next unit is read, so a high surrogate at the very end
        // counts as unpaired.
        if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < units.size() && units[index + 1] >= 0xDC00 &&
            units[index + 1] <= 0xDFFF) {
            // Undoes the split made in utf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            scalars.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                              (static_cast<char32_t>(units[index + 1]) - 0xDC00));
            // The low surrogate has been used up; without this step it would be read again as an
            // unpaired one.
            ++index;
        } else {
            // fromScalars turns an unpaired surrogate into U+FFFD.
            scalars.push_back(unit);
        }
    }
    return fromScalars(scalars);
}

} // namespace platform::unicode
