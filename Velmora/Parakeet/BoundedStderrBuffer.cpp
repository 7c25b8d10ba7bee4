/*
 * Gives the buffered bytes as trimmed text, or nothing if they are empty or do not decode;
 * whitespace alone gives an empty string.
 */
#include "Velmora/Parakeet/BoundedStderrBuffer.h"

#include "platform/unicode/UnicodeText.h"

namespace velmora {

std::optional<std::string> BoundedStderrBuffer::tail() const {
    const std::string data = bytes();
    if (data.empty() || !platform::unicode::scalars(data)) return std::nullopt;
    return std::string(platform::unicode::trimmingWhitespacesAndNewlines(data));
}

} // namespace velmora
