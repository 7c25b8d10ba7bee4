/*
 * Expands printf-like placeholders, "%@" among them, with arguments that carry their own type.
 * formatString copies plain text and hands each "%" to readPlaceholder, which moves the shared
 * position past what it read. The conversion then picks a formatter, and the numeric ones finish
 * in padded. A placeholder that is malformed, has no argument or does not suit its argument's type
 * is left in the result as written, so a bad format shows in the text instead of throwing.
 */
#include "platform/foundation/StringFormat.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace platform::foundation {

namespace {

// What one placeholder asks for. Without a `position` it takes the next argument in turn; a
// `width` of 0 asks for no padding; a missing `precision` means 6 for floating conversions.
struct Placeholder {
    std::optional<std::size_t> position; // from 1
    bool leftAlign = false;
    bool zeroPad = false;
    bool plusSign = false;
    bool spaceSign = false;
    std::size_t width = 0;
    std::optional<std::size_t> precision;
    char conversion = 0;
};

// Returns the run of digits at `position` and moves past it; the run is empty, and `position`
// unmoved, when no digit stands there.
std::string_view digitsAt(std::string_view text, std::size_t& position) {
    std::size_t start = position;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') ++position;
    return text.substr(start, position - start);
}

// Nothing for an empty run or a number too large for std::size_t, so an overflow never wraps into
// a small value.
std::optional<std::size_t> numberFrom(std::string_view digits) {
    std::size_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Reads one placeholder starting just after "%"; nothing when malformed.
// `position` ends after what was read either way.
std::optional<Placeholder> readPlaceholder(std::string_view format, std::size_t& position) {
    Placeholder placeholder;
    std::size_t afterPercent = position;
    // Leading digits are a position only when "$" follows. In "%2$d" they choose the second
    // argument; in "%05d" they are read again below as the flag "0" and the width 5.
    std::string_view leading = digitsAt(format, position);
    if (!leading.empty() && position < format.size() && format[position] == '$') {
        placeholder.position = numberFrom(leading);
        if (!placeholder.position || *placeholder.position == 0) return std::nullopt;
        ++position;
    } else {
        position = afterPercent;
    }
    for (; position < format.size(); ++position) {
        char flag = format[position];
        if (flag == '-')
            placeholder.leftAlign = true;
        else if (flag == '0')
            placeholder.zeroPad = true;
        else if (flag == '+')
            placeholder.plusSign = true;
        else if (flag == ' ')
            placeholder.spaceSign = true;
        else if (flag == '#' || flag == '\'')
            continue;
        else
            break;
    }
    std::string_view width = digitsAt(format, position);
    if (!width.empty()) {
        auto value = numberFrom(width);
        // The limit bounds how much padding a format can ask for.
        if (!value || *value > 4096) return std::nullopt;
        placeholder.width = *value;
    }
    if (position < format.size() && format[position] == '.') {
        ++position;
        std::string_view precision = digitsAt(format, position);
        // A point without digits means precision 0, so "%.f" writes 2.75 as "3".
        auto value = precision.empty() ? std::optional<std::size_t>(0) : numberFrom(precision);
        // formatFloating sizes its buffer by this limit and casts the precision to int; raising it
        // means enlarging that buffer too.
        if (!value || *value > 4096) return std::nullopt;
        placeholder.precision = *value;
    }
    // Length modifiers are skipped because the argument knows its own type: "%lld" and "%d" give
    // the same text.
    while (position < format.size() && std::string_view("hlqLzjt").find(format[position]) != std::string_view::npos) {
        ++position;
    }
    if (position >= format.size()) return std::nullopt;
    // Moves past the character before judging it, so that a refused one is part of the text the
    // caller copies back.
    placeholder.conversion = format[position++];
    if (std::string_view("@diufFeEgG").find(placeholder.conversion) == std::string_view::npos) return std::nullopt;
    return placeholder;
}

// Without a precision, std::to_chars writes the fewest digits that read back as the same value, so
// 0.1 gives "0.1". The decimal point does not follow the locale.
std::string shortestDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// `digits` must come without a sign, since zeros go between the two: 42, negative, in width 6
// gives "-00042" with zeroPad, "-42   " with leftAlign and "   -42" with neither. leftAlign wins
// over zeroPad, and plusSign over spaceSign. Text that already fills the width is never cut.
std::string padded(bool negative, std::string digits, const Placeholder& placeholder) {
    std::string sign = negative ? "-" : placeholder.plusSign ? "+" : placeholder.spaceSign ? " " : "";
    std::size_t length = sign.size() + digits.size();
    if (length >= placeholder.width) return sign + digits;
    std::size_t fill = placeholder.width - length;
    if (placeholder.leftAlign) return sign + digits + std::string(fill, ' ');
    if (placeholder.zeroPad) return sign + std::string(fill, '0') + digits;
    return std::string(fill, ' ') + sign + digits;
}

std::optional<std::string> formatWhole(const FormatArgument& argument, const Placeholder& placeholder) {
    const auto& storage = argument.storage();
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (const auto* value = std::get_if<std::int64_t>(&storage)) {
        negative = *value < 0;
        // Negating in unsigned arithmetic also works for the smallest std::int64_t, whose
        // magnitude 9223372036854775808 does not fit the signed type.
        magnitude = negative ? 0 - static_cast<std::uint64_t>(*value) : static_cast<std::uint64_t>(*value);
    } else if (const auto* value = std::get_if<std::uint64_t>(&storage)) {
        magnitude = *value;
    } else {
        // A double or a string is not converted, so "%d" given 2.5 stays "%d" in the result.
        return std::nullopt;
    }
    return padded(negative, std::to_string(magnitude), placeholder);
}

std::optional<std::string> formatFloating(const FormatArgument& argument, const Placeholder& placeholder,
                                          const Locale& locale) {
    const auto& storage = argument.storage();
    double value = 0;
    if (const auto* number = std::get_if<double>(&storage))
        value = *number;
    else if (const auto* number = std::get_if<std::int64_t>(&storage))
        value = static_cast<double>(*number);
    else if (const auto* number = std::get_if<std::uint64_t>(&storage))
        value = static_cast<double>(*number);
    else
        return std::nullopt;

    const bool upper = placeholder.conversion == 'F' || placeholder.conversion == 'E' || placeholder.conversion == 'G';
    // signbit also sees the sign of negative zero, which a comparison with 0 would miss: -0.0 with
    // "%.1f" gives "-0.0".
    const bool negative = std::signbit(value);
    std::string digits;
    if (std::isnan(value) || std::isinf(value)) {
        digits = std::isnan(value) ? "nan" : "inf";
    } else {
        std::chars_format style = std::chars_format::fixed;
        if (placeholder.conversion == 'e' || placeholder.conversion == 'E') style = std::chars_format::scientific;
        if (placeholder.conversion == 'g' || placeholder.conversion == 'G') style = std::chars_format::general;
        // The longest fixed text is the largest double at precision 4096: 309 digits, the point
        // and 4096 decimals, 4406 characters in all.
        char buffer[4096 + 400];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), style,
                                    static_cast<int>(placeholder.precision.value_or(6)));
        if (result.ec != std::errc()) return std::nullopt;
        digits.assign(buffer, result.ptr);
        if (std::size_t point = digits.find('.'); point != std::string::npos) {
            // Replaced before padding, so that the width counts the separator actually written.
            digits.replace(point, 1, locale.decimalSeparator());
        }
    }
    // Reaches the exponent's letter as well as "nan" and "inf": "%E" gives "1.500000E+00" for 1.5.
    if (upper) {
        for (char& c : digits) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return padded(negative, std::move(digits), placeholder);
}

// Accepts every type an argument can hold. It is not given the placeholder, so width, flags and
// precision do not affect "%@".
std::optional<std::string> formatObject(const FormatArgument& argument) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>)
                return value;
            else if constexpr (std::is_same_v<T, double>)
                return shortestDouble(value);
            else
                return std::to_string(value);
        },
        argument.storage());
}

} // namespace

std::string formatString(std::string_view format, const std::vector<FormatArgument>& arguments, const Locale& locale) {
    std::string result;
    result.reserve(format.size());
    std::size_t nextArgument = 0;
    std::size_t position = 0;
    while (position < format.size()) {
        std::size_t percent = format.find('%', position);
        // With no "%" left, the count is larger than what remains and substr stops at the end, so
        // this appends the rest.
        result.append(format.substr(position, percent - position));
        if (percent == std::string_view::npos) break;
        if (percent + 1 < format.size() && format[percent + 1] == '%') {
            result += '%';
            position = percent + 2;
            continue;
        }
        position = percent + 1;
        std::optional<Placeholder> placeholder = readPlaceholder(format, position);
        // Taken after readPlaceholder has moved `position`, so it spans the "%" and all that was
        // read. In "100% sure" that is "% s", which is copied back unchanged.
        std::string_view written = format.substr(percent, position - percent);
        if (!placeholder) {
            result.append(written);
            continue;
        }
        // Positions count from 1. An explicit one does not advance nextArgument, so in "%2$@ %@"
        // the second placeholder takes the first argument.
        std::size_t index = placeholder->position ? *placeholder->position - 1 : nextArgument++;
        std::optional<std::string> text;
        if (index < arguments.size()) {
            const FormatArgument& argument = arguments[index];
            switch (placeholder->conversion) {
            case '@':
                text = formatObject(argument);
                break;
            case 'd':
            case 'i':
            case 'u':
                text = formatWhole(argument, *placeholder);
                break;
            default:
                text = formatFloating(argument, *placeholder, locale);
            }
        }
        result.append(text ? std::string_view(*text) : written);
    }
    return result;
}

} // namespace platform::foundation
