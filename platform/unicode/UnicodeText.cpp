#include "platform/unicode/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace platform::unicode {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

bool isWhitespaceOrNewline(UChar32 c) {
    if (c < 0) return false; // ill-formed UTF-8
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

std::optional<std::u32string> scalars(std::string_view text) {
    std::u32string result;
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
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
        for (std::int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE;
             boundary = iterator->next()) {
            ++count;
        }
    }
    utext_close(utext);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU character breaking: ") + u_errorName(status));
    return count;
}

bool isSeparator(char32_t scalar) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_Z_MASK) != 0;
}

bool isControlOrFormat(char32_t scalar) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

std::string lowercased(std::string_view text) {
    if (!scalars(text)) return std::string(text);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

bool caseInsensitiveEquals(std::string_view lhs, std::string_view rhs) {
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
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (!isWhitespaceOrNewline(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

} // namespace platform::unicode
