/*
 * Reads texts made of two sides around a plus, an "x" or a dash, and "mid-" before a date, by
 * cutting the text and handing the pieces to the number, money, time, measure and date classes.
 * The separators are tried in a fixed order, and for a dash the kind of the two sides decides the
 * joining word. A join needs both sides to be readable; otherwise it gives nothing.
 */
#include "tn/en/Range.h"

#include "lib/TextUtilities.h"
#include "tn/en/Cardinal.h"
#include "tn/en/Date.h"
#include "tn/en/Measure.h"
#include "tn/en/Money.h"
#include "tn/en/Time.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace textnorm::tn::en::range {

namespace {

constexpr std::array<std::string_view, 5> currencySigns = {"$", "£", "¥", "₩", "€"};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// True for the empty text, so callers must rule that out where it matters.
bool allDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), isDigit);
}

bool startsWithCurrency(std::string_view text) {
    return std::any_of(currencySigns.begin(), currencySigns.end(),
                       [text](std::string_view sign) { return text.starts_with(sign); });
}

// "1980s", "'80s": a decade as the date class reads it.
bool looksLikeDecade(std::string_view text) {
    if (text.starts_with('\'')) text.remove_prefix(1);
    // The length test is needed because a lone "s" would leave an empty text, which allDigits
    // accepts.
    if (text.size() < 2 || !text.ends_with('s')) return false;
    return allDigits(text.substr(0, text.size() - 1));
}

struct Sides {
    std::string_view left;
    std::string_view right;
};

// Cuts at the first separator only. Either side may come back empty, and parse checks for that.
std::optional<Sides> splitAt(std::string_view text, char separator) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    return Sides{trimmed(text.substr(0, at)), trimmed(text.substr(at + 1))};
}

std::optional<std::string> joined(const std::optional<std::string>& left, std::string_view join,
                                  const std::optional<std::string>& right) {
    if (!left || !right) return std::nullopt;
    return *left + std::string(join) + *right;
}

// Relies on dashRange having checked that both sides are digits. A right side of four digits is
// read as a year; another length, as in "1990-95", is read as a cardinal.
std::optional<std::string> yearRange(std::string_view left, std::string_view right) {
    std::uint32_t year = 0;
    const auto [end, error] = std::from_chars(left.data(), left.data() + left.size(), year);
    if (error != std::errc{} || end != left.data() + left.size()) return std::nullopt;
    std::optional<std::string> second;
    if (right.size() == 4) {
        std::uint32_t last = 0;
        std::from_chars(right.data(), right.data() + right.size(), last);
        second = date::verbalizeYear(last);
    } else {
        second = cardinal::parse(right);
    }
    return joined(date::verbalizeYear(year), " to ", second);
}

// The order of the tests is the rule: each kind is tried before the plainer ones, and the last
// line takes what remains.
std::optional<std::string> dashRange(std::string_view left, std::string_view right) {
    if (startsWithCurrency(left) && startsWithCurrency(right)) {
        return joined(money::parse(left), " to ", money::parse(right));
    }
    const auto leftTime = time::parse(left);
    const auto rightTime = time::parse(right);
    if (leftTime && rightTime) return *leftTime + " to " + *rightTime;
    // The unit is written once, on the right, so the left side of "5-10 km" is read as a bare
    // number.
    if (const auto measure = measure::parse(right)) return joined(cardinal::parse(left), " to ", measure);
    if (looksLikeDecade(left) && looksLikeDecade(right)) {
        return joined(date::parse(left), " to ", date::parse(right));
    }
    if (left.size() == 4 && allDigits(left) && !right.empty() && allDigits(right)) return yearRange(left, right);
    // With no sign of a range, as in "3-4", the dash itself is kept between the two numbers.
    return joined(cardinal::parse(left), " - ", cardinal::parse(right));
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view whole = trimmed(text);
    // Comes first because the hyphen in "mid-" would otherwise be taken as the separator of a
    // range.
    if (whole.size() > 3 && whole.starts_with("mid-")) {
        const auto spoken = date::parse(whole.substr(4));
        if (!spoken) return std::nullopt;
        return "mid " + *spoken;
    }
    // A plus with text on both sides settles the matter, even when a side is unreadable.
    if (const auto sides = splitAt(whole, '+'); sides && !sides->left.empty() && !sides->right.empty()) {
        return joined(cardinal::parse(sides->left), " plus ", cardinal::parse(sides->right));
    }
    if (const auto sides = splitAt(whole, 'x'); sides && !sides->left.empty() && !sides->right.empty()) {
        // Unlike the plus, a failed "x" falls through, so a letter x inside a word does not block
        // the dash reading.
        if (auto spoken = joined(cardinal::parse(sides->left), " x ", cardinal::parse(sides->right))) return spoken;
    }
    const auto sides = splitAt(whole, '-');
    // A leading minus makes the left side empty, so "-5" is not a range.
    if (!sides || sides->left.empty() || sides->right.empty()) return std::nullopt;
    return dashRange(sides->left, sides->right);
}

} // namespace textnorm::tn::en::range
