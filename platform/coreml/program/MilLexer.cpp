/*
 * Turns program text into a flat token list in one left-to-right pass. The first character of a
 * token picks the branch, and the branch consumes at least that character, so the scan ends. The
 * line counter moves only at newlines outside strings, and a string may not span lines, so each
 * token carries the line it starts on. A character that fits no branch throws, and then no tokens
 * are returned at all.
 */
#include "platform/coreml/program/MilLexer.h"

namespace platform::coreml::program {
namespace {

bool isIdentifierStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// '@' may appear inside a name but not begin one.
bool isIdentifierPart(char c) {
    return isIdentifierStart(c) || isDigit(c) || c == '@';
}

std::string printable(char c) {
    if (c >= 0x20 && c < 0x7f) return std::string("'") + c + "'";
    static const char* digits = "0123456789abcdef";
    // A plain char may be negative, which would index before the digits; as unsigned, 0xc3 gives
    // 'c' then '3'.
    const auto byte = static_cast<unsigned char>(c);
    return std::string("byte 0x") + digits[byte >> 4] + digits[byte & 15];
}

} // namespace

std::vector<MilToken> tokenizeMil(std::string_view text) {
    std::vector<MilToken> tokens;
    int line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        MilToken token;
        token.line = line;
        if (isIdentifierStart(c)) {
            const std::size_t start = i;
            while (i < n && isIdentifierPart(text[i])) ++i;
            token.kind = MilToken::Kind::identifier;
            token.text = std::string(text.substr(start, i - start));
        } else if (isDigit(c) || (c == '-' && i + 1 < n && isDigit(text[i + 1]))) {
            // A minus directly before a digit belongs to the number; any other minus is left to
            // the arrow and punctuation branches, so "-inf" becomes two tokens.
            const std::size_t start = i;
            if (c == '-') ++i;
            if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
                i += 2;
                while (i < n && (isHexDigit(text[i]) || text[i] == '.')) ++i;
                if (i < n && (text[i] == 'p' || text[i] == 'P')) {
                    ++i;
                    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
                    while (i < n && isDigit(text[i])) ++i;
                }
            } else {
                while (i < n && (isDigit(text[i]) || text[i] == '.')) ++i;
                if (i < n && (text[i] == 'e' || text[i] == 'E')) {
                    ++i;
                    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
                    while (i < n && isDigit(text[i])) ++i;
                }
            }
            // Catches text such as 12abc, which would otherwise split into a number and a name.
            // Forms such as 1.2.3 or 1e pass here and are refused when the parser converts the
            // number.
            if (i < n && isIdentifierPart(text[i])) throw MilSyntaxError(line, "malformed number");
            token.kind = MilToken::Kind::number;
            token.text = std::string(text.substr(start, i - start));
        } else if (c == '"') {
            ++i;
            token.kind = MilToken::Kind::string;
            for (;;) {
                if (i >= n) throw MilSyntaxError(token.line, "unterminated string");
                const char s = text[i];
                if (s == '"') {
                    ++i;
                    break;
                }
                if (s == '\n') throw MilSyntaxError(token.line, "unterminated string");
                if (s == '\\') {
                    if (i + 1 >= n) throw MilSyntaxError(token.line, "unterminated string");
                    const char escaped = text[i + 1];
                    // Only the quote and the backslash can be escaped; a backslash before n is an
                    // error, not a newline.
                    if (escaped != '"' && escaped != '\\')
                        throw MilSyntaxError(line, "unsupported escape in string: " + printable(escaped));
                    token.text += escaped;
                    i += 2;
                    continue;
                }
                token.text += s;
                ++i;
            }
        } else if (c == '-' && i + 1 < n && text[i + 1] == '>') {
            token.kind = MilToken::Kind::arrow;
            token.text = "->";
            i += 2;
        } else if (std::string_view("()[]{}<>,=;-?").find(c) != std::string_view::npos) {
            // The minus in the set is reached only when neither a digit nor '>' follows it.
            token.kind = MilToken::Kind::punctuation;
            token.text = std::string(1, c);
            ++i;
        } else {
            throw MilSyntaxError(line, "unexpected character " + printable(c));
        }
        tokens.push_back(std::move(token));
    }
    MilToken end;
    end.line = line;
    tokens.push_back(end);
    return tokens;
}

} // namespace platform::coreml::program
