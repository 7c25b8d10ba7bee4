#include "fst/TagParser.h"

#include "platform/unicode/UnicodeText.h"

namespace textnorm::driver {

namespace {

// Grammars nest a token two or three levels deep; a text nested far deeper
// is not a grammar's and is not read further, so that the recursion cannot
// exhaust the stack.
constexpr std::size_t maximumNesting = 64;

bool isNameCharacter(char32_t scalar) {
    return (scalar >= U'a' && scalar <= U'z') || (scalar >= U'A' && scalar <= U'Z') ||
           (scalar >= U'0' && scalar <= U'9') || scalar == U'_';
}

bool isAsciiLetter(char32_t scalar) {
    return (scalar >= U'a' && scalar <= U'z') || (scalar >= U'A' && scalar <= U'Z');
}

} // namespace

TagParser::TagParser(std::string_view text) : text_(text) {}

void TagParser::advance() {
    offset_ += scalarAt(text_, offset_).size;
    ++position_;
}

FieldList TagParser::fields() {
    return fieldsAt(0);
}

FieldList TagParser::fieldsAt(std::size_t depth) {
    FieldList list;
    while (true) {
        skipWhitespace();
        if (atEnd() || current() == U'}') break;
        std::string name = readName();
        if (name.empty()) break;
        skipWhitespace();
        if (name == "preserve_order") {
            skipCharacter(U':');
            skipWhitespace();
            while (!atEnd() && isAsciiLetter(current())) advance();
            list.push_back(Field{std::move(name), OrderFlag{}});
        } else if (skipCharacter(U':')) {
            skipWhitespace();
            skipCharacter(U'"');
            list.push_back(Field{std::move(name), readQuotedValue()});
        } else {
            skipCharacter(U'{');
            FieldList nested;
            if (depth < maximumNesting) {
                nested = fieldsAt(depth + 1);
            } else {
                while (!atEnd()) advance();
            }
            skipWhitespace();
            skipCharacter(U'}');
            list.push_back(Field{std::move(name), std::move(nested)});
        }
    }
    return list;
}

bool TagParser::skipCharacter(char32_t scalar) {
    if (atEnd() || current() != scalar) return false;
    advance();
    return true;
}

void TagParser::skipWhitespace() {
    while (!atEnd() && platform::unicode::isWhiteSpace(current())) advance();
}

std::string TagParser::readName() {
    std::string name;
    while (!atEnd() && isNameCharacter(current())) {
        name.push_back(static_cast<char>(current()));
        advance();
    }
    return name;
}

// A double quote ends the value only where it is the last character or a
// space follows it, so quotes inside a value (a word closed by a quote
// and followed by punctuation) stay part of it.
std::string TagParser::readQuotedValue() {
    std::string value;
    while (!atEnd()) {
        const ScalarSpan character = scalarAt(text_, offset_);
        advance();
        if (character.scalar == U'"' && (atEnd() || current() == U' ')) break;
        value.append(text_.substr(character.offset, character.size));
    }
    return value;
}

} // namespace textnorm::driver
