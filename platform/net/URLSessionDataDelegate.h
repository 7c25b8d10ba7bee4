#pragma once

#include "platform/net/HTTPURLResponse.h"

#include <exception>
#include <optional>
#include <string_view>

namespace platform::net {

// The answer to a response: go on receiving its body, or cancel the task.
enum class ResponseDisposition { allow, cancel };

// Receives the events of one data task, one at a time and in order, on the
// task's own thread: the final response, then its body chunk by chunk, then
// the end. The callbacks must not wait for the task to finish.
class URLSessionDataDelegate {
public:
    virtual ~URLSessionDataDelegate() = default;

    // The final response, once its header fields are in; responses of
    // redirects that the task follows are not reported.
    virtual ResponseDisposition didReceiveResponse(const HTTPURLResponse& response) = 0;
    // The connection to the server stands (its secure channel included)
    // and the request goes out now; once for each hop. A failure after it
    // without any response means the server was reached but did not answer.
    virtual void didSendRequest() {}
    virtual void didReceiveData(std::string_view data) = 0;
    // The task ended: `error` is empty on success, otherwise a URL-domain
    // DomainError (code -999 after a cancellation). `response` is the final
    // response when one arrived.
    virtual void didComplete(const std::optional<HTTPURLResponse>& response, std::exception_ptr error) = 0;
};

} // namespace platform::net
