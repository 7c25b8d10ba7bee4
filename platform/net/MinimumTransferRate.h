#pragma once

#include "platform/foundation/DomainError.h"

#include <cstdint>
#include <string>

namespace platform::net {

// The slowest a transfer may go on: a transfer that receives fewer than
// `bytes` of its body within one window of `seconds` is ended. Windows
// follow each other from the start of the transfer, so the first one also
// covers the wait to connect and for the response. A server that sends a
// byte now and then never trips an idle time-out; this rule ends it.
struct MinimumTransferRate {
    std::int64_t bytes = 0;
    double seconds = 0;

    // Neither part may be zero or less for the rule to hold.
    bool isActive() const { return bytes > 0 && seconds > 0; }
    bool operator==(const MinimumTransferRate&) const = default;
};

// How a transfer ended by its minimum rate fails: a time-out of the URL
// domain (so whatever retries a time-out retries it), which still says
// which rule ended it.
class TransferStalledError : public foundation::DomainError {
public:
    explicit TransferStalledError(MinimumTransferRate rate);

    const MinimumTransferRate& rate() const { return rate_; }

private:
    MinimumTransferRate rate_;
};

} // namespace platform::net
