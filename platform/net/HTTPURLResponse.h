#pragma once

#include "platform/net/HTTPHeaderFields.h"
#include "platform/net/URL.h"

#include <cstdint>

namespace platform::net {

// The final response of a transfer (after any redirects it followed).
struct HTTPURLResponse {
    // Where the response came from.
    URL url;
    int statusCode = 0;
    HTTPHeaderFields allHeaderFields;

    std::optional<std::string> value(std::string_view field) const { return allHeaderFields.value(field); }
    // The announced Content-Length, or -1 when none (or no usable one) was sent.
    std::int64_t expectedContentLength() const;
};

} // namespace platform::net
