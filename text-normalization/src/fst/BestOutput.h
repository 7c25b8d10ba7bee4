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

} // namespace textnorm::engine
