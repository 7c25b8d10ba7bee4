#pragma once

#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLSessionDataDelegate.h"
#include "platform/net/URLSessionDataTask.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace platform::net {

// Receives one answer for a caller that waits for the whole transfer:
// hands the body to a sink as it arrives and ends the transfer as soon as
// the body is longer than its limit, whether the response announces that
// length or the bytes prove it. The sink never gets more than the limit.
// Every body taken whole in one transfer (into memory, into a file) goes
// through this one rule, with the limit its caller knows or with none;
// resumable downloads, which take a body piece by piece, keep their own
// delegate.
class LimitedBodyReceiver final : public URLSessionDataDelegate {
public:
    // Takes the next bytes of the body; false when it cannot, which ends
    // the transfer (the sink keeps its own reason).
    using Sink = std::function<bool(std::string_view bytes)>;

    // A limit below 0 counts as 0; none takes any length.
    LimitedBodyReceiver(std::optional<std::int64_t> limit, Sink sink);

    // Before the task is resumed: the task the receiver ends when the body
    // passes its limit or the sink fails.
    void setTask(std::weak_ptr<URLSessionDataTask> task) { task_ = std::move(task); }

    ResponseDisposition didReceiveResponse(const HTTPURLResponse& response) override;
    void didReceiveData(std::string_view data) override;
    void didComplete(const std::optional<HTTPURLResponse>& response, std::exception_ptr error) override;
    void didSendRequest() override { requestSent_ = true; }

    // Read only after the task has finished.
    bool completed() const { return completed_; }
    // The response announced more than the limit, or more arrived; the sink
    // got the bytes up to the limit and nothing after them.
    bool exceededLimit() const { return exceededLimit_; }
    // A connection stood and a request went out on it.
    bool requestSent() const { return requestSent_; }
    std::optional<HTTPURLResponse>& response() { return response_; }
    const std::exception_ptr& error() const { return error_; }

private:
    void endTransfer();

    std::optional<std::int64_t> limit_;
    Sink sink_;
    std::weak_ptr<URLSessionDataTask> task_;
    std::int64_t received_ = 0;
    bool completed_ = false;
    bool exceededLimit_ = false;
    bool sinkFailed_ = false;
    bool requestSent_ = false;
    std::optional<HTTPURLResponse> response_;
    std::exception_ptr error_;
};

} // namespace platform::net
