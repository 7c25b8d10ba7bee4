/*
 * Converts speaker ids between text and number. Parsing is strict and the whole text must be used
 * up, so "12a", " 7" and "+" give no number.
 */
#include "Korvane/Diarizer/Speakers/SpeakerIdNumber.h"

#include <charconv>

namespace korvane {

std::optional<std::int64_t> speakerIdNumber(std::string_view id) {
    std::string_view digits = id;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // from_chars takes a leading "-" itself; after a "+" only digits may follow.
    if (digits.empty()) return std::nullopt;
    // A size difference means a "+" was removed, so this refuses "+-5".
    if (digits.front() == '-' && digits.size() != id.size()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The first test catches values beyond 64 bits, the second any trailing characters. Leading
    // zeros are accepted, so "007" and "7" give the same number.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string speakerIdText(std::int64_t number) {
    return std::to_string(number);
}

} // namespace korvane
