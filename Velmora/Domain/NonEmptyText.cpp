/*
 * Trims text and reports nothing when only trimmed characters were there, so callers need no
 * separate test for blank input.
 */
#include "Velmora/Domain/NonEmptyText.h"

#include "platform/unicode/UnicodeText.h"

namespace velmora {

std::optional<std::string> nonEmpty(std::string_view text) {
    std::string_view trimmed = platform::unicode::trimmingWhitespacesAndNewlines(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> nonEmptyTranscript(std::string_view text) {
    constexpr std::string_view trimmedCharacters = " \t\r";
    std::size_t first = text.find_first_not_of(trimmedCharacters);
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t last = text.find_last_not_of(trimmedCharacters);
    // For " hi\n " the first kept index is 1 and the last is 3, which gives "hi\n".
    return std::string(text.substr(first, last - first + 1));
}

} // namespace velmora
