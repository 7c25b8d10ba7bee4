#pragma once

#include "platform/foundation/Locale.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::foundation {

// One value for a printf-style template: a text, a whole number or a
// floating-point number. The value carries its kind, so a template never
// decides how memory is read.
class FormatArgument {
public:
    using Storage = std::variant<std::string, std::int64_t, std::uint64_t, double>;

    FormatArgument(std::string value) : storage_(std::move(value)) {}
    FormatArgument(std::string_view value) : storage_(std::string(value)) {}
    FormatArgument(const char* value) : storage_(std::string(value)) {}
    template <std::signed_integral I>
    requires(!std::same_as<I, bool>) FormatArgument(I value) : storage_(static_cast<std::int64_t>(value)) {}
    template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>) FormatArgument(U value) : storage_(static_cast<std::uint64_t>(value)) {}
    template <std::floating_point F>
    FormatArgument(F value) : storage_(static_cast<double>(value)) {}

    const Storage& storage() const { return storage_; }
    bool operator==(const FormatArgument&) const = default;

private:
    Storage storage_;
};

// Fills the placeholders of `format` with `arguments`, in the manner of
// printf but typed:
// - "%@" takes any argument (numbers in their shortest form);
// - "%d", "%i", "%u" take whole numbers; "%f", "%e", "%g" (and upper-case
//   forms) take any number and write the locale's decimal separator;
// - flags "-", "0", "+", " ", a width and a precision apply to numbers;
//   length modifiers (h, l, ll, q, z, j, t, L) are accepted and ignored;
// - "%2$@" picks an argument by its position (from 1); placeholders without
//   a position take the next argument in turn; "%%" is a percent sign.
// A placeholder that is malformed, has no argument, or whose argument is of
// the wrong kind is left in the result exactly as written.
std::string formatString(std::string_view format, const std::vector<FormatArgument>& arguments, const Locale& locale);

} // namespace platform::foundation
