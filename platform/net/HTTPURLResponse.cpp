/*
 * Turns the announced length into a number, or -1 for anything that is not wholly one.
 */
#include "platform/net/HTTPURLResponse.h"

#include <charconv>

namespace platform::net {

std::int64_t HTTPURLResponse::expectedContentLength() const {
    auto text = value("Content-Length");
    if (!text || text->empty()) return -1;
    std::int64_t length = -1;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
    // Trailing text counts as unusable: two fields of "5" arrive joined as "5, 5" and give -1, as
    // does an overflow.
    if (error != std::errc() || end != text->data() + text->size() || length < 0) return -1;
    return length;
}

} // namespace platform::net
