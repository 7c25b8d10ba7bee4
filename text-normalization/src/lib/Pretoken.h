#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cutting a sentence into small tokens and gluing converted pieces back: the
// sentence searches try runs of adjacent tokens and must put the spacing
// back as it was, with every run of white space as one space.
namespace textnorm {

// One token of a sentence and what stood between it and the token before.
struct Pretoken {
    // Never empty, never holding white space.
    std::string text;
    // A single space for the first token of every whitespace-separated chunk
    // but the first, empty for every other token; points at a literal.
    std::string_view separator;
};

// The tokens of a trimmed sentence: punctuation is cut off the edges of each
// chunk, and brackets, "!", "?", the apostrophe, "§" and the en dash
// anywhere inside it.
std::vector<Pretoken> pretokenize(std::string_view text);

// Appends a token or the converted text of a span to `out`; `separator` is
// the separator of the first token the piece stands for. A space comes back
// after a closing mark when a letter or digit follows it.
void pushDetokenized(std::string& out, std::string_view separator, std::string_view piece);

} // namespace textnorm
