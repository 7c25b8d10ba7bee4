#pragma once

#include "platform/foundation/BoundedByteTail.h"

#include <cstddef>
#include <optional>
#include <string>

namespace velmora {

// The last 32768 bytes the Parakeet worker wrote to standard error, for the
// messages of the supervisor that started it.
class BoundedStderrBuffer : public platform::foundation::BoundedByteTail {
public:
    static constexpr std::size_t maximumByteCount = 32768;

    BoundedStderrBuffer() : BoundedByteTail(maximumByteCount) {}

    // The tail as text with whitespace trimmed at both ends (possibly empty);
    // absent when nothing was written or the bytes kept are not valid UTF-8
    // (the first kept byte may fall inside a character).
    std::optional<std::string> tail() const;
};

} // namespace velmora
