/*
 * Passes a body on to a sink up to a limit, and cancels the transfer once the limit is passed or
 * the sink fails. The announced length is judged first, then each chunk against the room left. The
 * two stop flags are never reset, so chunks that still arrive after a cancel are dropped.
 */
#include "platform/net/LimitedBodyReceiver.h"

#include <algorithm>

namespace platform::net {

LimitedBodyReceiver::LimitedBodyReceiver(std::optional<std::int64_t> limit, Sink sink)
    : limit_(limit ? std::optional<std::int64_t>(std::max<std::int64_t>(*limit, 0)) : std::nullopt),
      sink_(std::move(sink)) {}

ResponseDisposition LimitedBodyReceiver::didReceiveResponse(const HTTPURLResponse& received) {
    response_ = received;
    // An unknown length (-1) is judged by the bytes alone.
    const std::int64_t announced = received.expectedContentLength();
    if (limit_ && announced > *limit_) {
        exceededLimit_ = true;
        return ResponseDisposition::cancel;
    }
    return ResponseDisposition::allow;
}

void LimitedBodyReceiver::didReceiveData(std::string_view data) {
    if (exceededLimit_ || sinkFailed_) return;
    // With a limit of 10 and 8 received, a chunk of 5 is cut to 2 and sets the flag; a chunk of
    // exactly 2 does not.
    if (limit_ && static_cast<std::int64_t>(data.size()) > *limit_ - received_) {
        data = data.substr(0, static_cast<std::size_t>(*limit_ - received_));
        exceededLimit_ = true;
    }
    if (!data.empty()) {
        if (sink_(data)) {
            received_ += static_cast<std::int64_t>(data.size());
        } else {
            sinkFailed_ = true;
        }
    }
    if (exceededLimit_ || sinkFailed_) endTransfer();
}

void LimitedBodyReceiver::didComplete(const std::optional<HTTPURLResponse>& finalResponse, std::exception_ptr failure) {
    // Without a final response, the one stored earlier stays.
    if (finalResponse) response_ = finalResponse;
    error_ = failure;
    completed_ = true;
}

void LimitedBodyReceiver::endTransfer() {
    // Does nothing when no task was set or it is already gone.
    if (auto task = task_.lock()) task->cancel();
}

} // namespace platform::net
