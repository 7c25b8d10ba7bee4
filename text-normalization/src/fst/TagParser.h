#pragma once

#include "lib/TextUtilities.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Reading the tagged text a classify grammar writes: fields with quoted
// string values, nested field lists in braces, and the `preserve_order` flag.
namespace textnorm::driver {

struct Field;
using FieldList = std::vector<Field>;

// The value of a field named `preserve_order`: its written value is not kept.
struct OrderFlag {
    bool operator==(const OrderFlag&) const = default;
};

using Val = std::variant<std::string, FieldList, OrderFlag>;

struct Field {
    std::string name;
    Val value;

    bool operator==(const Field&) const = default;
};

// Reads leniently: malformed text is read as far as the rules allow and the
// rest is left unread, never an error.
class TagParser {
public:
    explicit TagParser(std::string_view text);

    // The field list from the current position, up to the end of the text,
    // a "}" (left for the enclosing field) or a place where no name starts.
    FieldList fields();

    // The character the parser stands at, counted in characters.
    std::size_t position() const { return position_; }

private:
    FieldList fieldsAt(std::size_t depth);
    bool atEnd() const { return offset_ >= text_.size(); }
    char32_t current() const { return scalarAt(text_, offset_).scalar; }
    void advance();
    bool skipCharacter(char32_t scalar);
    void skipWhitespace();
    std::string readName();
    std::string readQuotedValue();

    // Characters are read where the parser stands, not all at once: a long
    // text's tags would otherwise take many times their size.
    std::string_view text_;
    std::size_t offset_ = 0;
    std::size_t position_ = 0;
};

} // namespace textnorm::driver
