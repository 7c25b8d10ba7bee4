#pragma once

#include "Korvane/Error.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/dispatch/Clock.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <type_traits>

namespace korvane {

// Runs hub operations again after transient failures, with exponential
// back-off and the server's hint, and classifies failures for the
// downloaders and the model loaders.
struct RetryPolicy {
    RetryPolicy() = delete;

    // Thrown by a single attempt in place of its failure when the server
    // named a waiting time; `withRetry` unwraps it and never passes it on.
    class RetryAfterHint : public Error {
    public:
        RetryAfterHint(std::exception_ptr underlying, double retryAfter);

        // The failure the attempt really ended with.
        const std::exception_ptr& underlying() const { return underlying_; }
        // Seconds.
        double retryAfter() const { return retryAfter_; }
        std::string_view typeName() const noexcept override { return "RetryPolicy.RetryAfterHint"; }

    private:
        std::exception_ptr underlying_;
        double retryAfter_;
    };

    // Waits the given seconds; throws CancellationError when the stop token
    // is triggered before or during the wait.
    using Sleeper = std::function<void(double seconds, std::stop_token stopToken)>;
    // Waits on `clock` (the system clock in the program).
    static Sleeper clockSleeper(std::shared_ptr<platform::dispatch::Clock> clock);

    // Runs `operation(attempt)` with attempts 1, 2, ... up to `maxAttempts`
    // (at least 1) and returns its first value. After a retryable failure it
    // logs a warning and waits 2^(attempt-1) x `minBackoff` seconds, or the
    // server's hint when that is longer (a hint counts up to 30 s). The last
    // failure, or the first that is not retryable, is thrown as it is. An
    // empty sleeper waits in real time.
    template <class Operation>
    static std::invoke_result_t<Operation&, int>
    withRetry(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
              Operation&& operation, std::stop_token stopToken = {}, const Sleeper& sleeper = {}) {
        std::optional<std::invoke_result_t<Operation&, int>> result;
        retryLoop(
            label, maxAttempts, minBackoff, logger, [&](int attempt) { result.emplace(operation(attempt)); },
            std::move(stopToken), sleeper);
        return std::move(*result);
    }

    // Transient failures: the listed transport failures, rate limiting, HTTP
    // 5xx under a failed download, invalid artifacts and stalls.
    static bool isRetryable(const std::exception_ptr& error);
    // A cancellation of the waiting task, or a failure whose chain of
    // underlying failures holds a URL or user cancellation. A chain that
    // comes back on itself ends the search.
    static bool isCancellation(const std::exception_ptr& error);

private:
    static void retryLoop(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
                          const std::function<void(int)>& attempt, std::stop_token stopToken, const Sleeper& sleeper);
};

} // namespace korvane
