#pragma once

#include "platform/foundation/JsonValue.h"

#include <string_view>

namespace platform::foundation {

// Parses one complete JSON document (RFC 8259, UTF-8, nothing after it but
// white space). Throws JsonDecodingError for anything else, including nesting
// deeper than `maximumDepth`, so hostile input cannot exhaust the stack.
JsonValue parseJson(std::string_view text, std::size_t maximumDepth = 512);

} // namespace platform::foundation
