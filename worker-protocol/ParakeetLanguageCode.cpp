/*
 * Maps language codes to and from their JSON names, so messages and locale lookups share one
 * table.
 */
#include "worker-protocol/ParakeetLanguageCode.h"

#include "platform/foundation/JsonCoding.h"
#include "platform/unicode/UnicodeText.h"

namespace velmora::ipc {

std::string_view rawValue(ParakeetLanguageCode code) {
    return platform::foundation::jsonRawValue(code);
}

std::optional<ParakeetLanguageCode> parakeetLanguageCodeFromRawValue(std::string_view rawValue) {
    return platform::foundation::jsonEnumFromRawValue<ParakeetLanguageCode>(rawValue);
}

std::optional<ParakeetLanguageCode> parakeetLanguageCodeFromLocaleIdentifier(std::string_view localeIdentifier) {
    auto isSeparator = [](char c) { return c == '-' || c == '_'; };
    // Leading separators are skipped: "_EN-us" gives begin 1 and end 3, hence "EN", looked up as
    // "en".
    std::size_t begin = 0;
    while (begin < localeIdentifier.size() && isSeparator(localeIdentifier[begin])) ++begin;
    // An empty identifier, or one of separators alone, has no language piece.
    if (begin == localeIdentifier.size()) return std::nullopt;
    std::size_t end = begin;
    while (end < localeIdentifier.size() && !isSeparator(localeIdentifier[end])) ++end;
    // Lower-cased first because the lookup is case-sensitive.
    return parakeetLanguageCodeFromRawValue(
        platform::unicode::lowercased(localeIdentifier.substr(begin, end - begin)));
}

} // namespace velmora::ipc
