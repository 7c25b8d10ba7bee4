#pragma once

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::foundation {

// A ".strings" table that cannot be read; `line` is where reading stopped.
class StringsTableError : public std::runtime_error {
public:
    StringsTableError(const std::string& message, std::size_t line);
    std::size_t line() const { return line_; }

private:
    std::size_t line_;
};

// Reads the text of a ".strings" table: UTF-8 (a leading byte-order mark is
// skipped) holding entries `"key" = "value";` or `"key";` (the value is the
// key), with /* block */ and // line comments anywhere between tokens.
// Quoted texts understand \n \t \r \a \b \f \v \" \' \\, \U or \u with up to
// four hexadecimal digits (UTF-16 units, pairs combine), and octal \ooo; any
// other escaped character stands for itself. Unquoted words of letters,
// digits and _$+/:.- are accepted as in property lists. A later entry
// replaces an earlier one with the same key. Anything else throws
// StringsTableError; a table is read whole or not at all.
std::map<std::string, std::string, std::less<>> parseStringsTable(std::string_view text);

} // namespace platform::foundation
