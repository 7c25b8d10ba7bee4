/*
 * Creates tasks with the session's configuration and offers a blocking call that collects a body
 * in memory. That call ties a receiver to a new task, waits for the end, then turns the receiver's
 * state into a result or an exception.
 */
#include "platform/net/URLSession.h"

#include "platform/net/CurlSupport.h"
#include "platform/net/LimitedBodyReceiver.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace platform::net {

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request,
                                                         std::shared_ptr<URLSessionDataDelegate> delegate) const {
    return std::make_shared<URLSessionDataTask>(std::move(request), configuration_, std::move(delegate));
}

URLSession::DataResponse URLSession::data(const URLRequest& request, std::stop_token stopToken,
                                          std::optional<std::size_t> maximumBodyBytes) const {
    std::string body;
    std::optional<std::int64_t> limit;
    if (maximumBodyBytes) {
        // Capping before the cast keeps a huge size from becoming a negative limit, which the
        // receiver would take as 0.
        limit = static_cast<std::int64_t>(std::min<std::size_t>(
            *maximumBodyBytes, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())));
    }
    auto receiver = std::make_shared<LimitedBodyReceiver>(limit, [&body](std::string_view bytes) {
        body.append(bytes);
        return true;
    });
    auto task = dataTask(request, receiver);
    // Must come before resume, or the receiver would have no task to cancel.
    receiver->setTask(task);
    {
        // A stop requested earlier runs the callback right here, before resume. Leaving the scope
        // unregisters it, so it cannot outlive the task variable it refers to.
        std::stop_callback onStop(stopToken, [&task] { task->cancel(); });
        task->resume();
        task->waitUntilFinished();
    }
    if (!receiver->completed()) throw cancelledError();
    // The receiver itself ended a body that was too long.
    if (receiver->exceededLimit())
        throw foundation::DomainError(std::string(foundation::ErrorDomain::url),
                                      foundation::URLErrorCode::dataLengthExceedsMaximum,
                                      "The resource exceeds the maximum size.");
    // Checked after the limit, because the receiver's own cancel could otherwise surface here and
    // hide the real cause.
    if (receiver->error()) std::rethrow_exception(receiver->error());
    if (!receiver->response()) throw transportError(CURLE_WEIRD_SERVER_REPLY, "no response");
    return DataResponse{std::move(body), std::move(*receiver->response())};
}

} // namespace platform::net
