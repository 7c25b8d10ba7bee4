#pragma once

// Conversions between this code base's UTF-8 strings and ICU's UTF-16
// strings, for the sources of this library only: ICU's headers stay out of
// the public ones.

#include <unicode/unistr.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::unicode {

// ICU's own UTF-8 reader already replaces each maximal ill-formed
// subsequence with U+FFFD, the same repair every other helper here relies on.
inline icu::UnicodeString toUnicodeString(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

inline std::string toUtf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace platform::unicode
