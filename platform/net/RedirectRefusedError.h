#pragma once

#include "platform/foundation/DomainError.h"
#include "platform/net/URL.h"

#include <optional>

namespace platform::net {

// How a transfer ends whose request refused a redirect: nothing was sent to
// the redirect's target. An unsupported address of the URL domain, so
// nothing retries it; the text names none of the server's words.
class RedirectRefusedError : public foundation::DomainError {
public:
    // `target` none: the server's Location could not be read as an address.
    explicit RedirectRefusedError(std::optional<URL> target);

    const std::optional<URL>& target() const { return target_; }

private:
    std::optional<URL> target_;
};

} // namespace platform::net
