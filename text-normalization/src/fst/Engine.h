#pragma once

#include "fst/Grammar.h"

#include <optional>
#include <string>
#include <string_view>

// Running one grammar over one text.
namespace textnorm::engine {

// The grammar's lightest output for the whole text, as UTF-8 (a byte
// sequence that is not becomes U+FFFD); nothing when the grammar rejects
// the text, when its best output is empty, or when the transducer library
// reports an error. Of several outputs of equal weight the one ending in
// the lowest-numbered final state wins. The grammar is only read.
std::optional<std::string> apply(const Grammar& grammar, std::string_view text);

// The same, found by composing the whole text with the grammar in the
// transducer library: the reference the search behind `apply` is measured
// against.
std::optional<std::string> applyByComposition(const Grammar& grammar, std::string_view text);

} // namespace textnorm::engine
