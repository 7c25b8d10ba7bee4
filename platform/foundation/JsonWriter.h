#pragma once

#include "platform/foundation/JsonValue.h"

#include <string>
#include <string_view>

namespace platform::foundation {

// Writes `value` as compact UTF-8 JSON: object keys in ascending byte order,
// non-ASCII characters raw, "/" written as "\/", doubles in their shortest
// form that reads back exactly. Throws JsonEncodingError for a non-finite
// number or text that is not UTF-8.
std::string writeJson(const JsonValue& value);

// The same text laid out for people: one member or element per line,
// indented two spaces per level, `"key" : value`. Keys stay sorted.
std::string writePrettyPrintedJson(const JsonValue& value);

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// beyond U+10FFFF).
bool isValidUtf8(std::string_view text);

} // namespace platform::foundation
