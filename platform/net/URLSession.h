#pragma once

#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionConfiguration.h"
#include "platform/net/URLSessionDataDelegate.h"
#include "platform/net/URLSessionDataTask.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace platform::net {

// Makes transfers that share one configuration. Holds no connections of its
// own, so copies and concurrent use from any thread are fine.
class URLSession {
public:
    explicit URLSession(URLSessionConfiguration configuration = {}) : configuration_(std::move(configuration)) {}

    const URLSessionConfiguration& configuration() const { return configuration_; }

    // A task that has not started yet; `resume()` starts it.
    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request,
                                                 std::shared_ptr<URLSessionDataDelegate> delegate) const;

    struct DataResponse {
        std::string data;
        HTTPURLResponse response;
    };
    // Sends the request and waits for the whole body, whatever the status.
    // A transport failure is thrown as its URL-domain DomainError; a stop
    // request cancels the transfer (URL-domain code -999). With a limit, a
    // body announced or found longer ends the transfer at once and fails
    // with the URL-domain code dataLengthExceedsMaximum: no body longer than
    // the limit is ever held.
    DataResponse data(const URLRequest& request, std::stop_token stopToken = {},
                      std::optional<std::size_t> maximumBodyBytes = std::nullopt) const;

private:
    URLSessionConfiguration configuration_;
};

} // namespace platform::net
