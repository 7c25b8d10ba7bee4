/*
 * Formats floating-point numbers as text, either in the shortest form that reads back as the same
 * value or by a given printf format.
 */
#include "Korvane/Shared/DecimalText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace korvane {

namespace {

template <class Number>
std::string shortestText(Number value) {
    // Handled first, as "nan" and "inf" would otherwise gain a ".0" below.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 3 becomes "3.0", while 1e+20 stays unchanged.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

} // namespace

std::string decimalText(double value) {
    return shortestText(value);
}

// Staying in float keeps 0.1f as "0.1"; widened to double it would show extra digits.
std::string floatDecimalText(float value) {
    return shortestText(value);
}

// The format must consume exactly one double; text beyond 63 characters is cut off.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace korvane
