#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// What the readers of container headers share: whole reads at an offset,
// so that a header is read without moving a descriptor another reader
// uses, and the two byte orders of their fields.
namespace platform::audio::header_bytes {

// Reads `count` bytes at `offset`; false where the file ends first or the
// read fails.
inline bool readAt(int descriptor, int64_t offset, void* into, size_t count) {
    auto* bytes = static_cast<unsigned char*>(into);
    while (count > 0) {
        const ssize_t got = ::pread(descriptor, bytes, count, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        count -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

inline uint64_t bigEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

inline uint64_t littleEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

} // namespace platform::audio::header_bytes
