#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace platform::foundation {

// The last `limit` bytes of a stream that one thread appends to while others
// read: a child's standard error, kept for error messages without letting a
// flooding child cost unbounded memory. Safe to share between threads.
class BoundedByteTail {
public:
    explicit BoundedByteTail(std::size_t limit) : limit_(limit) {}
    virtual ~BoundedByteTail() = default;
    BoundedByteTail(const BoundedByteTail&) = delete;
    BoundedByteTail& operator=(const BoundedByteTail&) = delete;

    // Appends `chunk`; when the data then exceeds the limit only its last
    // `limit` bytes are kept.
    void append(std::string_view chunk);
    // A copy of the bytes kept so far.
    std::string bytes() const;
    std::size_t limit() const { return limit_; }

private:
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::string data_;
};

} // namespace platform::foundation
