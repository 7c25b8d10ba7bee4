/*
 * Case work goes through ICU's UTF-16 strings, while trimming decodes the UTF-8 bytes in place and
 * returns a view into the caller's text, which must outlive it.
 */
#include "platform/foundation/StringOperations.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace platform::foundation {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

bool isWhitespaceOrNewline(UChar32 c) {
    if (c < 0) return false; // ill-formed UTF-8
    // These controls are tested apart because their general category is control, not separator;
    // the switch below would leave tabs and line feeds in place.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string lowercased(std::string_view text) {
    std::string result;
    fromUtf8(text).toLower(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

bool caseInsensitiveEquals(std::string_view lhs, std::string_view rhs) {
    // Full folding can match texts of different lengths, such as "Straße" and "STRASSE".
    return fromUtf8(lhs).caseCompare(fromUtf8(rhs), U_FOLD_CASE_DEFAULT) == 0;
}

std::string_view trimmingWhitespacesAndNewlines(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (!isWhitespaceOrNewline(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    // Text that is all white space has begin equal to length by now, so this loop is skipped and
    // the view is empty.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (!isWhitespaceOrNewline(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

} // namespace platform::foundation
