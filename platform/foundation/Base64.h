#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// Standard Base64 (RFC 4648, "+" and "/", padded with "=").
std::string base64Encoded(std::string_view bytes);

// The bytes of padded standard Base64; nothing for any other text
// (wrong length, stray characters, bits set past the end).
std::optional<std::string> base64Decoded(std::string_view text);

} // namespace platform::foundation
