/*
 * Turns the kept bytes into trimmed text, working on one copy so that the check and the result see
 * the same bytes.
 */
#include "Velmora/LanguageWorker/AutomaticLanguageIDStderrBuffer.h"

#include "platform/unicode/UnicodeText.h"

namespace velmora {

std::optional<std::string> AutomaticLanguageIDStderrBuffer::tail() const {
    const std::string data = bytes();
    if (data.empty() || !platform::unicode::scalars(data)) return std::nullopt;
    return std::string(platform::unicode::trimmingWhitespacesAndNewlines(data));
}

} // namespace velmora
