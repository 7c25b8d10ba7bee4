/*
 * Builds the refusal error with a fixed text, so the refused address is found only through
 * target(), not in the message.
 */
#include "platform/net/RedirectRefusedError.h"

namespace platform::net {

RedirectRefusedError::RedirectRefusedError(std::optional<URL> target)
    : foundation::DomainError(std::string(foundation::ErrorDomain::url), foundation::URLErrorCode::unsupportedURL,
                              "The server redirected the request to an address it may not reach."),
      target_(std::move(target)) {}

} // namespace platform::net
