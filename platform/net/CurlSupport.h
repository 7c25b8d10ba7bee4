#pragma once

// Private to the net layer: the only header besides the .cpp files that
// includes libcurl.

#include "platform/foundation/DomainError.h"

#include <curl/curl.h>

#include <string>

namespace platform::net {

// libcurl's global set-up, done once per process before the first handle.
void ensureCurlInitialised();

// A failed transfer as a URL-domain failure of the same meaning (time-out,
// host not found, connection refused or lost, TLS failure, ...), its text
// followed by libcurl's own detail when there is one.
foundation::DomainError transportError(CURLcode code, const std::string& detail);

// The failure of a transfer that was cancelled.
foundation::DomainError cancelledError();

} // namespace platform::net
