/*
 * Turns a spoken punctuation name into its mark by one exact lookup in a fixed table. The text is
 * trimmed, ruled out by its length where that is possible, then lower-cased and looked up as a
 * whole, so a name inside a longer phrase gives nothing. The table and the length limit are built
 * on the first call and kept for later ones.
 */
#include "itn/en/Punctuation.h"

#include "lib/TextUtilities.h"

#include <algorithm>
#include <unordered_map>

namespace textnorm::itn::en::punctuation {

// Case and surrounding blanks do not matter, but extra words do: " Question Mark " gives "?",
// while "question mark please" matches no key and gives nothing. Empty text matches no key either.
std::optional<std::string> parse(std::string_view text) {
    // Keys must be lower case with single spaces, because the lower-cased text is compared with
    // them as they stand. Several names may share one mark ("dot" and "period"). Both sides are
    // views of string literals, which live as long as the program, so the table owns no text.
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
    // The sentence search asks for every span: ASCII text longer than every
    // spoken mark is none, without a lower-cased copy.
    static const std::size_t longest =
        std::max_element(marks.begin(), marks.end(), [](const auto& shorter, const auto& longer) {
            // Only the key lengths are compared. The limit follows the table: it is now 17, the
            // length of "exclamation point", and a longer key would raise it without a change
            // here.
            return shorter.first.size() < longer.first.size();
        })->first.size();
    // Blanks must go before the length is measured, or a heavily padded "comma" would count as too
    // long.
    const std::string_view spoken = trimmed(text);
    // Text with a byte outside ASCII skips this shortcut, because lower-casing can change the byte
    // length of such characters. The cast matters where char is signed: a byte such as 0xC3 is
    // negative there and would pass for ASCII.
    if (spoken.size() > longest &&
        std::all_of(spoken.begin(), spoken.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::nullopt;
    }
    // The copy needs a name because the trimmed view used for the lookup points into it.
    const std::string lower = lowercased(text);
    const auto found = marks.find(trimmed(lower));
    if (found == marks.end()) return std::nullopt;
    return std::string(found->second);
}

} // namespace textnorm::itn::en::punctuation
