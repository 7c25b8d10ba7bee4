/*
 * Turns the text of a table into a map in a single forward pass. The entry point drops a
 * byte-order mark and checks the encoding, then a Reader walks the bytes with one cursor that its
 * methods share. Each reading method starts at the cursor and leaves it just after what it took.
 * Errors are thrown from wherever the cursor stands, so a partly filled map is never returned.
 */
#include "platform/foundation/StringsTable.h"

#include "platform/foundation/JsonWriter.h"

#include <cstdint>

namespace platform::foundation {

StringsTableError::StringsTableError(const std::string& message, std::size_t line)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}

namespace {

// Expects a code point up to 0x10FFFF that is not a surrogate; the callers see to that. For 0xE9
// the two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Call only after isHexDigit has accepted c: whatever fails the first two tests is taken as A to
// F.
unsigned hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// The slash is part of a word, so "a//b" is one word; comments are looked for only between tokens.
bool isUnquotedCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Serves one parse: the cursor only moves forward, and the text is viewed, not copied, so it must
// outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::map<std::string, std::string, std::less<>> readTable() {
        std::map<std::string, std::string, std::less<>> table;
        skipSpaceAndComments();
        while (!atEnd()) {
            std::string key = readText();
            skipSpaceAndComments();
            std::string value;
            if (peek() == '=') {
                ++position_;
                skipSpaceAndComments();
                value = readText();
                skipSpaceAndComments();
            } else {
                // A copy, because both strings are moved into the table below.
                value = key;
            }
            // At the end of the text peek() gives '\0', so a last entry without its semicolon
            // fails here too.
            if (peek() != ';') fail("expected \";\" after an entry");
            ++position_;
            // Unlike insert, this overwrites, which lets the later of two equal keys win.
            table.insert_or_assign(std::move(key), std::move(value));
            skipSpaceAndComments();
        }
        return table;
    }

private:
    bool atEnd() const { return position_ >= text_.size(); }
    // The '\0' at the end equals none of the characters the callers look for, so they can compare
    // without a bounds check.
    char peek() const { return atEnd() ? '\0' : text_[position_]; }

    [[noreturn]] void fail(const std::string& message) const {
        // Lines are counted only when an error occurs. With two line feeds before the cursor the
        // result is 3.
        std::size_t line = 1;
        for (std::size_t i = 0; i < position_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') ++line;
        }
        throw StringsTableError(message, line);
    }

    void skipSpaceAndComments() {
        while (!atEnd()) {
            char c = text_[position_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++position_;
            } else if (text_.substr(position_, 2) == "/*") {
                std::size_t end = text_.find("*/", position_ + 2);
                if (end == std::string_view::npos) fail("a comment is not closed");
                position_ = end + 2;
            } else if (text_.substr(position_, 2) == "//") {
                std::size_t end = text_.find('\n', position_);
                // A line comment may end with the text instead of a line feed.
                position_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else {
                return;
            }
        }
    }

    std::string readText() {
        if (peek() == '"') return readQuoted();
        std::size_t start = position_;
        while (!atEnd() && isUnquotedCharacter(text_[position_])) ++position_;
        // An unquoted text needs at least one character, whereas a quoted one may be empty.
        if (position_ == start) fail(atEnd() ? "the table ends inside an entry" : "expected a quoted text");
        return std::string(text_.substr(start, position_ - start));
    }

    std::string readQuoted() {
        ++position_; // opening quote
        std::string result;
        for (;;) {
            if (atEnd()) fail("a quoted text is not closed");
            char c = text_[position_++];
            if (c == '"') return result;
            if (c != '\\') {
                // Bytes of multi-byte characters pass through unchanged. In valid UTF-8 none of
                // them can equal a quote or a backslash, so going byte by byte is enough.
                result += c;
                continue;
            }
            if (atEnd()) fail("a quoted text is not closed");
            char escaped = text_[position_++];
            switch (escaped) {
            case 'n':
                result += '\n';
                break;
            case 't':
                result += '\t';
                break;
            case 'r':
                result += '\r';
                break;
            case 'a':
                result += '\a';
                break;
            case 'b':
                result += '\b';
                break;
            case 'f':
                result += '\f';
                break;
            case 'v':
                result += '\v';
                break;
            case 'U':
            case 'u':
                appendUtf8(result, readUnicodeEscape());
                break;
            default:
                // Takes at most three octal digits and treats the value as a code point, not a raw
                // byte: \351 is 3*64 + 5*8 + 1 = 233, which is written as the two bytes of U+00E9.
                if (escaped >= '0' && escaped <= '7') {
                    std::uint32_t value = static_cast<std::uint32_t>(escaped - '0');
                    for (int digits = 1; digits < 3 && peek() >= '0' && peek() <= '7'; ++digits) {
                        value = value * 8 + static_cast<std::uint32_t>(text_[position_++] - '0');
                    }
                    appendUtf8(result, value);
                } else {
                    result += escaped; // \" \' \\ and anything else
                }
            }
        }
    }

    std::uint32_t readHexUnit() {
        std::uint32_t unit = 0;
        int digits = 0;
        // Stops at four digits, so in \U00e9a the final a is ordinary text; fewer digits are
        // enough when another character follows.
        while (digits < 4 && isHexDigit(peek())) {
            unit = unit * 16 + hexValue(text_[position_++]);
            ++digits;
        }
        if (digits == 0) fail("\\U needs hexadecimal digits");
        return unit;
    }

    // One UTF-16 unit, or a surrogate pair written as two escapes.
    std::uint32_t readUnicodeEscape() {
        std::uint32_t unit = readHexUnit();
        if (unit >= 0xDC00 && unit <= 0xDFFF) fail("a low surrogate without its high surrogate");
        // Outside the surrogate range the unit is already the code point.
        if (unit < 0xD800 || unit > 0xDBFF) return unit;
        if (text_.substr(position_, 2) != "\\U" && text_.substr(position_, 2) != "\\u") {
            fail("a high surrogate without its low surrogate");
        }
        position_ += 2;
        std::uint32_t low = readHexUnit();
        if (low < 0xDC00 || low > 0xDFFF) fail("a high surrogate without its low surrogate");
        // Each half carries ten bits. For \UD83D\UDE00 this is 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace

std::map<std::string, std::string, std::less<>> parseStringsTable(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!isValidUtf8(text)) throw StringsTableError("the table is not UTF-8 text", 1);
    return Reader(text).readTable();
}

} // namespace platform::foundation
