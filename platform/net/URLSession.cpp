#include "platform/net/URLSession.h"

#include "platform/net/CurlSupport.h"

#include <mutex>

namespace platform::net {

namespace {

// Gathers a whole body in memory for `URLSession::data`.
class BodyCollector final : public URLSessionDataDelegate {
public:
    ResponseDisposition didReceiveResponse(const HTTPURLResponse&) override { return ResponseDisposition::allow; }
    void didReceiveData(std::string_view data) override { body.append(data); }
    void didComplete(const std::optional<HTTPURLResponse>& finalResponse, std::exception_ptr failure) override {
        response = finalResponse;
        error = failure;
        completed = true;
    }

    // Read only after the task has finished.
    std::string body;
    std::optional<HTTPURLResponse> response;
    std::exception_ptr error;
    bool completed = false;
};

} // namespace

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request,
                                                         std::shared_ptr<URLSessionDataDelegate> delegate) const {
    return std::make_shared<URLSessionDataTask>(std::move(request), configuration_, std::move(delegate));
}

URLSession::DataResponse URLSession::data(const URLRequest& request, std::stop_token stopToken) const {
    auto collector = std::make_shared<BodyCollector>();
    auto task = dataTask(request, collector);
    {
        std::stop_callback onStop(stopToken, [&task] { task->cancel(); });
        task->resume();
        task->waitUntilFinished();
    }
    if (!collector->completed) throw cancelledError();
    if (collector->error) std::rethrow_exception(collector->error);
    if (!collector->response) throw transportError(CURLE_WEIRD_SERVER_REPLY, "no response");
    return DataResponse{std::move(collector->body), std::move(*collector->response)};
}

} // namespace platform::net
