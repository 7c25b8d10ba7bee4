#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform::audio {

// Whole reads at an offset of the stream a decoder is given: the file past
// a leading tag, or a view of some of its bytes. False where the stream
// ends first or the read fails.
using StreamReader = std::function<bool(int64_t offset, void* into, size_t count)>;

} // namespace platform::audio
