#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace platform::audio {

// Whole reads at an offset of the stream a decoder is given: the file past
// a leading tag, or a view of some of its bytes. False where the stream
// ends first or the read fails.
using StreamReader = std::function<bool(int64_t offset, void* into, size_t count)>;

// Reads of a stream walked from its start to its end, a page or a frame
// header at a time, through a window of a few kilobytes, so that a file of
// many small pieces costs a read per window rather than per piece.
class StreamWindow {
public:
    StreamWindow(StreamReader read, int64_t length) : read_(std::move(read)), length_(length) {}

    int64_t length() const { return length_; }

    // The `count` bytes at `offset` (at most the window's size), or nothing
    // where the stream ends first or cannot be read there.
    const unsigned char* bytesAt(int64_t offset, size_t count) {
        if (offset < 0 || count > windowBytes || offset > length_ - static_cast<int64_t>(count)) return nullptr;
        if (offset < start_ || offset + static_cast<int64_t>(count) > start_ + static_cast<int64_t>(held_)) {
            held_ = static_cast<size_t>(std::min<int64_t>(windowBytes, length_ - offset));
            window_.resize(windowBytes);
            start_ = offset;
            if (!read_(offset, window_.data(), held_)) {
                held_ = 0;
                return nullptr;
            }
        }
        return window_.data() + (offset - start_);
    }

    // Where the four bytes `tag` next occur at or after `offset`, looked for
    // no further than `limit`; -1 where they do not.
    int64_t find(const char (&tag)[5], int64_t offset, int64_t limit) {
        const int64_t end = std::min(length_, limit);
        for (int64_t at = offset; at <= end - 4;) {
            const size_t span = static_cast<size_t>(std::min<int64_t>(windowBytes, end - at));
            const unsigned char* bytes = bytesAt(at, span);
            if (!bytes || span < 4) return -1;
            for (size_t i = 0; i + 4 <= span; ++i) {
                if (std::memcmp(bytes + i, tag, 4) == 0) return at + static_cast<int64_t>(i);
            }
            // The last three bytes may begin the tag.
            at += static_cast<int64_t>(span) - 3;
        }
        return -1;
    }

private:
    static constexpr size_t windowBytes = 8192;
    StreamReader read_;
    int64_t length_ = 0;
    std::vector<unsigned char> window_;
    int64_t start_ = 0;
    size_t held_ = 0;
};

} // namespace platform::audio
