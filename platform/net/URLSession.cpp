#include "platform/net/URLSession.h"

#include "platform/net/CurlSupport.h"

#include <cstdint>
#include <mutex>

namespace platform::net {

namespace {

// Gathers a whole body in memory for `URLSession::data`, up to its limit.
class BodyCollector final : public URLSessionDataDelegate {
public:
    explicit BodyCollector(std::optional<std::size_t> limit) : limit_(limit) {}

    // Before the task is resumed.
    void setTask(std::weak_ptr<URLSessionDataTask> task) { task_ = std::move(task); }

    ResponseDisposition didReceiveResponse(const HTTPURLResponse& received) override {
        const std::int64_t announced = received.expectedContentLength();
        if (limit_ && announced >= 0 && static_cast<std::uint64_t>(announced) > *limit_) {
            exceededLimit = true;
            return ResponseDisposition::cancel;
        }
        return ResponseDisposition::allow;
    }
    void didReceiveData(std::string_view data) override {
        if (exceededLimit) return;
        if (limit_ && data.size() > *limit_ - body.size()) {
            body.append(data.substr(0, *limit_ - body.size()));
            exceededLimit = true;
            if (auto task = task_.lock()) task->cancel();
            return;
        }
        body.append(data);
    }
    void didComplete(const std::optional<HTTPURLResponse>& finalResponse, std::exception_ptr failure) override {
        if (finalResponse) response = finalResponse;
        error = failure;
        completed = true;
    }

    // Read only after the task has finished.
    std::string body;
    std::optional<HTTPURLResponse> response;
    std::exception_ptr error;
    bool completed = false;
    bool exceededLimit = false;

private:
    std::optional<std::size_t> limit_;
    std::weak_ptr<URLSessionDataTask> task_;
};

} // namespace

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request,
                                                         std::shared_ptr<URLSessionDataDelegate> delegate) const {
    return std::make_shared<URLSessionDataTask>(std::move(request), configuration_, std::move(delegate));
}

URLSession::DataResponse URLSession::data(const URLRequest& request, std::stop_token stopToken,
                                          std::optional<std::size_t> maximumBodyBytes) const {
    auto collector = std::make_shared<BodyCollector>(maximumBodyBytes);
    auto task = dataTask(request, collector);
    collector->setTask(task);
    {
        std::stop_callback onStop(stopToken, [&task] { task->cancel(); });
        task->resume();
        task->waitUntilFinished();
    }
    if (!collector->completed) throw cancelledError();
    // The collector itself ended a body that was too long.
    if (collector->exceededLimit)
        throw foundation::DomainError(std::string(foundation::ErrorDomain::url),
                                      foundation::URLErrorCode::dataLengthExceedsMaximum,
                                      "The resource exceeds the maximum size.");
    if (collector->error) std::rethrow_exception(collector->error);
    if (!collector->response) throw transportError(CURLE_WEIRD_SERVER_REPLY, "no response");
    return DataResponse{std::move(collector->body), std::move(*collector->response)};
}

} // namespace platform::net
