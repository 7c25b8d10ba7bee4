#pragma once

// Unicode-aware text operations on UTF-8 strings, answered by ICU so that
// case and white space mean the same here as everywhere else in the system.
// Invalid UTF-8 never crashes: ill-formed bytes count as U+FFFD.

#include <string>
#include <string_view>

namespace platform::foundation {

// Full Unicode lower-casing, independent of the user's locale.
std::string lowercased(std::string_view text);

// Whether two texts are equal when letter case is ignored (full Unicode case folding).
bool caseInsensitiveEquals(std::string_view lhs, std::string_view rhs);

// `text` without the white space and line breaks at either end: every
// space, line or paragraph separator, the controls U+0009 to U+000D and U+0085.
std::string_view trimmingWhitespacesAndNewlines(std::string_view text);

} // namespace platform::foundation
