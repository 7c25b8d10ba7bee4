#pragma once

#include "platform/foundation/JsonValue.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::foundation {

// Writes `value` as compact UTF-8 JSON: object keys in ascending byte order,
// non-ASCII characters raw, "/" written as "\/", doubles in their shortest
// form that reads back exactly. Throws JsonEncodingError for a non-finite
// number or text that is not UTF-8.
std::string writeJson(const JsonValue& value);

// One object whose members are written in the order given, for the few
// records whose form fixes the order of their keys; otherwise as writeJson
// (objects nested in the members keep sorted keys). Throws
// JsonEncodingError as writeJson does, and for a key given twice.
std::string writeJsonObjectInOrder(const std::vector<std::pair<std::string, JsonValue>>& members);

// The same text laid out for people: one member or element per line,
// indented two spaces per level, `"key" : value`. Keys stay sorted.
std::string writePrettyPrintedJson(const JsonValue& value);

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// beyond U+10FFFF).
bool isValidUtf8(std::string_view text);

} // namespace platform::foundation
