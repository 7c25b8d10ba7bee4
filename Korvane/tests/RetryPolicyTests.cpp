#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelCache.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/RetryPolicy.h"
#include "Korvane/Shared/CancellationError.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/PosixError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

using korvane::DownloadError;
using korvane::RetryPolicy;
using platform::foundation::DomainError;

namespace {

std::exception_ptr url(long code) {
    return std::make_exception_ptr(DomainError("NSURLErrorDomain", code, "transport failure"));
}

std::exception_ptr http(long status) {
    return std::make_exception_ptr(DomainError("HTTP", status, "HTTP status"));
}

template <class E>
std::exception_ptr error(E value) {
    return std::make_exception_ptr(std::move(value));
}

// A failure whose chain leads back to an earlier link of itself.
class LoopingError : public DomainError {
public:
    LoopingError(long code, const std::exception_ptr* next) : DomainError("Looping", code, "loop"), next_(next) {}
    std::exception_ptr underlying() const override { return *next_; }

private:
    const std::exception_ptr* next_;
};

} // namespace

TEST(RetryPolicyTest, RetryableFailures) {
    struct Case {
        std::exception_ptr error;
        bool retryable;
        const char* label;
    };
    const Case cases[] = {
        {url(-1001), true, "timed out"},
        {url(-1003), true, "cannot find host"},
        {url(-1004), true, "cannot connect"},
        {url(-1005), true, "connection lost"},
        {url(-1006), true, "DNS lookup"},
        {url(-1008), true, "resource unavailable"},
        {url(-1009), true, "not connected"},
        {url(-1200), true, "TLS failure"},
        {url(-999), false, "cancelled"},
        {url(-1002), false, "unsupported URL"},
        {std::make_exception_ptr(DomainError("NSCocoaErrorDomain", -1001, "x")), false, "same code, other domain"},
        {error(DownloadError::rateLimited(429, "slow")), true, "rate limited"},
        {error(DownloadError::downloadFailed("f", http(503))), true, "HTTP 503"},
        {error(DownloadError::downloadFailed("f", http(500))), true, "HTTP 500"},
        {error(DownloadError::downloadFailed("f", http(599))), true, "HTTP 599"},
        {error(DownloadError::downloadFailed("f", http(404))), false, "HTTP 404"},
        {error(DownloadError::downloadFailed("f", http(600))), false, "HTTP 600"},
        {error(DownloadError::downloadFailed("f", url(-1001))), false, "transport under a failed download"},
        {error(DownloadError::downloadFailed("f", nullptr)), false, "no underlying failure"},
        {error(DownloadError::invalidArtifact("f", "r")), true, "invalid artifact"},
        {error(DownloadError::stalled("f", 120)), true, "stalled"},
        {error(DownloadError::modelNotFound("f")), false, "model not found"},
        {error(DownloadError::htmlErrorResponse("f", "<")), false, "HTML"},
        {error(DownloadError::networkDisabled("op")), false, "offline"},
        {error(DownloadError::modelMissing("r", {"a"})), false, "model missing"},
        {error(DownloadError::invalidResponse()), false, "invalid response"},
        {error(std::runtime_error("other")), false, "any other failure"},
        {error(platform::foundation::PosixError(ETIMEDOUT)), false, "system error"},
        {error(42), false, "not even an exception"},
        {nullptr, false, "no failure"},
    };
    for (const Case& c : cases) EXPECT_EQ(RetryPolicy::isRetryable(c.error), c.retryable) << c.label;
}

TEST(RetryPolicyTest, CancellationAnywhereInTheChain) {
    auto twoDown = std::make_exception_ptr(
        DomainError("NSCocoaErrorDomain", 512, "outer",
                    std::make_exception_ptr(DomainError("NSPOSIXErrorDomain", EIO, "middle", url(-999)))));
    struct Case {
        std::exception_ptr error;
        bool cancellation;
        const char* label;
    };
    const Case cases[] = {
        {error(korvane::CancellationError()), true, "task cancellation"},
        {url(-999), true, "URL cancellation"},
        {std::make_exception_ptr(DomainError("NSCocoaErrorDomain", 3072, "user cancelled")), true, "user cancelled"},
        {twoDown, true, "two levels down"},
        {url(-1001), false, "time-out"},
        {std::make_exception_ptr(DomainError("NSCocoaErrorDomain", 512, "outer", error(std::runtime_error("x")))),
         false, "chain ends in a plain failure"},
        {error(DownloadError::downloadFailed("f", url(-999))), false, "a download failure is not a chain link"},
        {error(std::runtime_error("x")), false, "plain failure"},
        {nullptr, false, "no failure"},
    };
    for (const Case& c : cases) EXPECT_EQ(RetryPolicy::isCancellation(c.error), c.cancellation) << c.label;
}

TEST(RetryPolicyTest, ChainThatLoopsIsNotACancellation) {
    std::exception_ptr first;
    std::exception_ptr second;
    first = std::make_exception_ptr(LoopingError(1, &second));
    second = std::make_exception_ptr(LoopingError(2, &first));
    EXPECT_FALSE(RetryPolicy::isCancellation(first));
    EXPECT_FALSE(korvane::ModelCache::isMissingFile(first));

    std::exception_ptr itself;
    itself = std::make_exception_ptr(LoopingError(3, &itself));
    EXPECT_FALSE(RetryPolicy::isCancellation(itself));
}

TEST(HubOfflineSwitchTest, ModelHubAndClientShareOneSwitch) {
    EXPECT_FALSE(korvane::HFClient::offlineMode());
    korvane::ModelHub::setOfflineMode(true);
    EXPECT_TRUE(korvane::HFClient::offlineMode());
    korvane::HFClient::setOfflineMode(false);
    EXPECT_FALSE(korvane::ModelHub::offlineMode());
}
