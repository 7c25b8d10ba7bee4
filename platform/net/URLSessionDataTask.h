#pragma once

#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionConfiguration.h"
#include "platform/net/URLSessionDataDelegate.h"

#include <memory>

namespace platform::net {

// One HTTP transfer, run by libcurl on a thread of its own once resumed.
// It follows redirects (http and https only, each first put to the
// request's own rule; the Authorization field goes to the first host
// alone), refuses a response whose header block passes 64 KiB as a bad
// server response, uses only the proxies of its configuration and reports
// to its delegate, which it holds until it ends.
class URLSessionDataTask {
public:
    URLSessionDataTask(URLRequest request, URLSessionConfiguration configuration,
                       std::shared_ptr<URLSessionDataDelegate> delegate);
    // Cancels the transfer and waits for its thread, unless called on that
    // thread itself.
    ~URLSessionDataTask();
    URLSessionDataTask(const URLSessionDataTask&) = delete;
    URLSessionDataTask& operator=(const URLSessionDataTask&) = delete;

    // Starts the transfer; later calls do nothing, and so does a call after
    // `cancel()`, after which the task never sends anything.
    void resume();
    // Ends the transfer as soon as possible with the cancellation failure.
    // Safe from any thread, also from the delegate's callbacks.
    void cancel();
    // Blocks until the delegate has been told that the task ended (at once
    // for a task that never started). Never call it from the delegate.
    void waitUntilFinished();

    const URLRequest& originalRequest() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace platform::net
