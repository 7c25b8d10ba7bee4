#pragma once

#include "platform/net/HTTPHeaderFields.h"
#include "platform/net/MinimumTransferRate.h"
#include "platform/net/URL.h"

#include <functional>
#include <optional>

namespace platform::net {

// One HTTP request: address, method, header fields and time-out. A plain
// value; each transfer works on its own copy.
struct URLRequest {
    explicit URLRequest(URL url, double timeoutInterval = 60) : url(std::move(url)), timeoutInterval(timeoutInterval) {}

    URL url;
    std::string httpMethod = "GET";
    HTTPHeaderFields allHTTPHeaderFields;
    // Seconds a transfer may sit idle: the longest wait to connect, and the
    // longest stretch in which less than one byte per second arrives. Not a
    // limit on the whole transfer.
    double timeoutInterval;
    // The slowest the body may arrive; none: only the idle time-out above.
    std::optional<MinimumTransferRate> minimumTransferRate;
    // Seconds the whole transfer may take, connection included; none: no
    // limit.
    std::optional<double> transferTimeout;
    // Asked before each redirect is followed, with the address it leads
    // to: whether the transfer may go there. A refused redirect ends the
    // transfer with RedirectRefusedError before anything is sent to its
    // target. None: every http and https address may be reached.
    std::function<bool(const URL& target)> allowsRedirect;

    std::optional<std::string> value(std::string_view field) const { return allHTTPHeaderFields.value(field); }
    void setValue(std::optional<std::string> value, std::string_view field) {
        allHTTPHeaderFields.setValue(std::move(value), field);
    }
};

} // namespace platform::net
