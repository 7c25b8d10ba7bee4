#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml::program {

// Program text that does not follow the grammar, with the line it was found on.
class MilSyntaxError : public std::runtime_error {
public:
    MilSyntaxError(int line, const std::string& reason)
        : std::runtime_error("line " + std::to_string(line) + ": " + reason), line_(line), reason_(reason) {}
    int line() const { return line_; }
    const std::string& reason() const { return reason_; }

private:
    int line_;
    std::string reason_;
};

struct MilToken {
    enum class Kind { identifier, number, string, punctuation, arrow, end };
    Kind kind = Kind::end;
    // Identifier and number text as written; string contents unescaped;
    // the punctuation character.
    std::string text;
    int line = 1;

    bool is(Kind k, std::string_view t) const { return kind == k && text == t; }
    bool isPunctuation(char c) const { return kind == Kind::punctuation && text.size() == 1 && text[0] == c; }
};

// Splits program text into tokens; the last token is always `end`.
std::vector<MilToken> tokenizeMil(std::string_view text);

} // namespace platform::coreml::program
