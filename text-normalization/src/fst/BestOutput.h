#pragma once

#include "fst/Grammar.h"

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::engine {

// The output bytes of the lightest path of the grammar over the text, as
// they stand (possibly not UTF-8, possibly empty); nothing when the grammar
// rejects the text or the transducer library reports an error.
std::optional<std::string> bestOutputBytes(const Grammar& grammar, std::string_view text);

// The same by composing the text with the grammar in the transducer library
// and searching the whole composition: the reference for the search above,
// and its stand-in for a grammar whose arcs that read nothing form a cycle.
std::optional<std::string> bestOutputBytesByComposition(const Grammar& grammar, std::string_view text);

} // namespace textnorm::engine
