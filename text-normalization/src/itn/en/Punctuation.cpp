#include "itn/en/Punctuation.h"

#include "lib/TextUtilities.h"

#include <unordered_map>

namespace textnorm::itn::en::punctuation {

std::optional<std::string> parse(std::string_view text) {
    static const std::unordered_map<std::string_view, std::string_view> marks = {{"exclamation point", "!"},
                                                                                 {"exclamation mark", "!"},
                                                                                 {"question mark", "?"},
                                                                                 {"open parenthesis", "("},
                                                                                 {"close parenthesis", ")"},
                                                                                 {"left parenthesis", "("},
                                                                                 {"right parenthesis", ")"},
                                                                                 {"open bracket", "["},
                                                                                 {"close bracket", "]"},
                                                                                 {"left bracket", "["},
                                                                                 {"right bracket", "]"},
                                                                                 {"open brace", "{"},
                                                                                 {"close brace", "}"},
                                                                                 {"left brace", "{"},
                                                                                 {"right brace", "}"},
                                                                                 {"double quote", "\""},
                                                                                 {"single quote", "'"},
                                                                                 {"forward slash", "/"},
                                                                                 {"back slash", "\\"},
                                                                                 {"period", "."},
                                                                                 {"dot", "."},
                                                                                 {"comma", ","},
                                                                                 {"colon", ":"},
                                                                                 {"semicolon", ";"},
                                                                                 {"hyphen", "-"},
                                                                                 {"dash", "-"},
                                                                                 {"ellipsis", "..."},
                                                                                 {"ampersand", "&"},
                                                                                 {"asterisk", "*"},
                                                                                 {"at sign", "@"},
                                                                                 {"hash", "#"},
                                                                                 {"percent", "%"},
                                                                                 {"plus", "+"},
                                                                                 {"equals", "="},
                                                                                 {"tilde", "~"},
                                                                                 {"underscore", "_"},
                                                                                 {"pipe", "|"},
                                                                                 {"slash", "/"}};
    const std::string lower = lowercased(text);
    const auto found = marks.find(trimmed(lower));
    if (found == marks.end()) return std::nullopt;
    return std::string(found->second);
}

} // namespace textnorm::itn::en::punctuation
