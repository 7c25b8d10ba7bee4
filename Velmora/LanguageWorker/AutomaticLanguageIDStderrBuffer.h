#pragma once

#include "platform/foundation/BoundedByteTail.h"

#include <optional>
#include <string>

namespace velmora {

// The last 16384 bytes a language worker wrote to standard error, for the
// messages of the clients that started it.
class AutomaticLanguageIDStderrBuffer : public platform::foundation::BoundedByteTail {
public:
    static constexpr std::size_t maximumByteCount = 16384;

    AutomaticLanguageIDStderrBuffer() : BoundedByteTail(maximumByteCount) {}

    // The tail as text with whitespace trimmed at both ends (possibly empty);
    // absent when nothing was written or the bytes kept are not valid UTF-8
    // (the first kept byte may fall inside a character).
    std::optional<std::string> tail() const;
};

} // namespace velmora
