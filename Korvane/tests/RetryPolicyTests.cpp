/*
 * Exercises the retry rules for downloads without any network access. Table tests pass ready-made
 * exceptions to the two classifiers, which decide whether a failure is worth another attempt and
 * whether it is a cancellation. The loop tests then run withRetry with an operation that throws
 * and compare the attempts, waits, log lines and final exception. Waits go to a sleeper that just
 * records them or to a manual clock moved by the test, so no backoff takes real time. Warnings are
 * read back from the captured standard error stream.
 */
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelCache.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/RetryPolicy.h"
#include "Korvane/Shared/CancellationError.h"
#include "StandardStreamCapture.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/PosixError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using korvane::DownloadError;
using korvane::RetryPolicy;
using platform::foundation::DomainError;

namespace {

// Failures are built as exception_ptr because the classifiers take that type, so a table can hold
// exceptions of unrelated classes side by side.
std::exception_ptr urlError(long code) {
    return std::make_exception_ptr(DomainError("NSURLErrorDomain", code, "transport failure"));
}

std::exception_ptr http(long status) {
    return std::make_exception_ptr(DomainError("HTTP", status, "HTTP status"));
}

// The stored object has the static type E, so a value must be passed as its own class and not
// through a base reference. E need not derive from std::exception: one row below passes the int
// 42.
template <class E>
std::exception_ptr error(E value) {
    return std::make_exception_ptr(std::move(value));
}

// A failure whose chain leads back to an earlier link of itself.
class LoopingError : public DomainError {
public:
    // Takes the address of an exception_ptr rather than its value, because a loop can't be closed
    // until every link exists. make_exception_ptr stores a copy of this object, and the copy keeps
    // the same address, so filling the variable later still completes the chain.
    LoopingError(long code, const std::exception_ptr* next) : DomainError("Looping", code, "loop"), next_(next) {}
    std::exception_ptr underlying() const override { return *next_; }

private:
    // Not owned. The variable must outlive the error, and since no reference is counted here, the
    // loop doesn't keep itself alive.
    const std::exception_ptr* next_;
};

} // namespace

// Domain and code both count: -1001 is retryable as a URL error but not in another domain. For a
// failed download the underlying HTTP status decides, with 500 and 599 inside the range and 404
// and 600 outside. A URL time-out that would be retryable on its own is not when it sits under a
// failed download. A RetryAfterHint is refused even around a rate limit, so the loop has to judge
// the failure inside the hint.
TEST(RetryPolicyTest, RetryableFailures) {
    struct Case {
        std::exception_ptr error;
        bool retryable;
        const char* label;
    };
    const Case cases[] = {
        {urlError(-1001), true, "timed out"},
        {urlError(-1003), true, "cannot find host"},
        {urlError(-1004), true, "cannot connect"},
        {urlError(-1005), true, "connection lost"},
        {urlError(-1006), true, "DNS lookup"},
        {urlError(-1008), true, "resource unavailable"},
        {urlError(-1009), true, "not connected"},
        {urlError(-1200), true, "TLS failure"},
        {urlError(-999), false, "cancelled"},
        {urlError(-1002), false, "unsupported URL"},
        {std::make_exception_ptr(DomainError("NSCocoaErrorDomain", -1001, "x")), false, "same code, other domain"},
        {error(DownloadError::rateLimited(429, "slow")), true, "rate limited"},
        {error(DownloadError::downloadFailed("f", http(503))), true, "HTTP 503"},
        {error(DownloadError::downloadFailed("f", http(500))), true, "HTTP 500"},
        {error(DownloadError::downloadFailed("f", http(599))), true, "HTTP 599"},
        {error(DownloadError::downloadFailed("f", http(404))), false, "HTTP 404"},
        {error(DownloadError::downloadFailed("f", http(600))), false, "HTTP 600"},
        {error(DownloadError::downloadFailed("f", urlError(-1001))), false, "transport under a failed download"},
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
        {error(RetryPolicy::RetryAfterHint(error(DownloadError::rateLimited(429, "slow")), 5)), false, "a hint itself"},
        {nullptr, false, "no failure"},
    };
    for (const Case& c : cases) EXPECT_EQ(RetryPolicy::isRetryable(c.error), c.retryable) << c.label;
}

TEST(RetryPolicyTest, CancellationAnywhereInTheChain) {
    // Neither outer link is a cancellation by its own domain and code. The answer is true just
    // because the walk reaches the URL error -999 at the bottom.
    auto twoDown = std::make_exception_ptr(
        DomainError("NSCocoaErrorDomain", 512, "outer",
                    std::make_exception_ptr(DomainError("NSPOSIXErrorDomain", EIO, "middle", urlError(-999)))));
    struct Case {
        std::exception_ptr error;
        bool cancellation;
        const char* label;
    };
    // The walk goes through the underlying errors of DomainError links. A DownloadError ends it,
    // so -999 beneath a failed download doesn't count, while the same code under two DomainErrors
    // does.
    const Case cases[] = {
        {error(korvane::CancellationError()), true, "task cancellation"},
        {urlError(-999), true, "URL cancellation"},
        {std::make_exception_ptr(DomainError("NSCocoaErrorDomain", 3072, "user cancelled")), true, "user cancelled"},
        {twoDown, true, "two levels down"},
        {urlError(-1001), false, "time-out"},
        {std::make_exception_ptr(DomainError("NSCocoaErrorDomain", 512, "outer", error(std::runtime_error("x")))),
         false, "chain ends in a plain failure"},
        {error(DownloadError::downloadFailed("f", urlError(-999))), false, "a download failure is not a chain link"},
        {error(std::runtime_error("x")), false, "plain failure"},
        {nullptr, false, "no failure"},
    };
    for (const Case& c : cases) EXPECT_EQ(RetryPolicy::isCancellation(c.error), c.cancellation) << c.label;
}

// Both chain walks must notice that they have come round again. A walk that simply followed
// underlying() until null would never return here.
TEST(RetryPolicyTest, ChainThatLoopsIsNotACancellation) {
    std::exception_ptr first;
    std::exception_ptr second;
    // At this point second is still null. The next line fills it, and from then on the chain runs
    // first, second, first and so on.
    first = std::make_exception_ptr(LoopingError(1, &second));
    second = std::make_exception_ptr(LoopingError(2, &first));
    EXPECT_FALSE(RetryPolicy::isCancellation(first));
    EXPECT_FALSE(korvane::ModelCache::isMissingFile(first));

    // The shortest loop, in which an error is its own underlying failure.
    std::exception_ptr itself;
    itself = std::make_exception_ptr(LoopingError(3, &itself));
    EXPECT_FALSE(RetryPolicy::isCancellation(itself));
}

// Sets the switch through one class and reads it through the other, in both directions. The state
// outlives the test, so the order matters: the last call turns it off again for whatever runs
// later in the process, and the first check expects it to be off on entry.
TEST(HubOfflineSwitchTest, ModelHubAndClientShareOneSwitch) {
    EXPECT_FALSE(korvane::HFClient::offlineMode());
    korvane::ModelHub::setOfflineMode(true);
    EXPECT_TRUE(korvane::HFClient::offlineMode());
    korvane::HFClient::setOfflineMode(false);
    EXPECT_FALSE(korvane::ModelHub::offlineMode());
}

namespace {

// Records the waits instead of waiting.
struct RecordingSleeper {
    std::vector<double> waits;

    // The returned function captures this, so the recorder must outlive the withRetry call. It
    // ignores the stop token, which means that a cancellation can't interrupt a recorded wait.
    RetryPolicy::Sleeper sleeper() {
        return [this](double seconds, std::stop_token) { waits.push_back(seconds); };
    }
};

// Splits the captured text into lines and keeps what follows the log category. Lines without the
// category are dropped, and a last line without a newline is still examined.
std::vector<std::string> warningLines(const std::string& logged) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < logged.size()) {
        std::size_t end = logged.find('\n', start);
        if (end == std::string::npos) end = logged.size();
        std::string line = logged.substr(start, end - start);
        auto message = line.find("[Korvane.DownloadUtils] ");
        // 24 is the length of the searched tag including its trailing space, so whatever the
        // logger prints before the message is cut off too.
        if (message != std::string::npos) lines.push_back(line.substr(message + 24));
        // Steps over the newline. When none was found, end is the text's size and start passes it,
        // which ends the loop.
        start = end + 1;
    }
    return lines;
}

} // namespace

TEST(RetryLoopTest, RetryableFailuresRunEveryAttemptWithDoublingWaits) {
    RecordingSleeper recorder;
    std::vector<int> attempts;
    korvane::testing::StandardStreamCapture standardError(STDERR_FILENO);
    try {
        // Four attempts with a base wait of 1.0 s. The waits double to 1, 2 and 4, and there are
        // three of them because the fourth failure is passed to the caller instead of being waited
        // on.
        RetryPolicy::withRetry(
            "model.bin", 4, 1.0, korvane::ModelHub::logger(),
            [&](int attempt) -> int {
                // Attempts are numbered from 1, and the same number appears in the log line.
                attempts.push_back(attempt);
                throw DownloadError::stalled("model.bin", 120);
            },
            {}, recorder.sleeper());
        ADD_FAILURE() << "no failure";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::stalled);
    }
    const auto lines = warningLines(standardError.finish());
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(recorder.waits, (std::vector<double>{1, 2, 4}));
    const std::string failure =
        " for model.bin failed: Download of model.bin stalled (no meaningful progress for 120s); cancelled for retry.";
    // Three lines for four attempts: a warning announces a coming wait, so the last failure is
    // thrown without one.
    EXPECT_EQ(lines, (std::vector<std::string>{"Download attempt 1" + failure + ". Retrying in 1.0s.",
                                               "Download attempt 2" + failure + ". Retrying in 2.0s.",
                                               "Download attempt 3" + failure + ". Retrying in 4.0s."}));
}

TEST(RetryLoopTest, ServerHintsRaiseTheWaitUpToThirtySeconds) {
    struct Case {
        double hint;
        double wait;
        const char* suffix;
    };
    // The wait is the larger of the backoff and the hint, with the hint capped at 30. So 300 gives
    // 30, 0.5 loses to the 1 s backoff, and 7.3 is used as it is. The suffix names the server just
    // when its hint set the wait.
    const Case cases[] = {{300, 30, "Retrying in 30.0s (server Retry-After)."},
                          {0.5, 1, "Retrying in 1.0s."},
                          {7.3, 7.3, "Retrying in 7.3s (server Retry-After)."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        RecordingSleeper recorder;
        korvane::testing::StandardStreamCapture standardError(STDERR_FILENO);
        int value = RetryPolicy::withRetry(
            "f", 4, 1.0, korvane::ModelHub::logger(),
            [&](int attempt) {
                // Fails once, so each case has exactly one wait and one warning to compare.
                if (attempt == 1)
                    throw RetryPolicy::RetryAfterHint(error(DownloadError::rateLimited(429, "slow down")), c.hint);
                return attempt * 10;
            },
            {}, recorder.sleeper());
        const auto lines = warningLines(standardError.finish());
        // The second attempt returns 2 * 10, and withRetry hands the operation's own result
        // through.
        EXPECT_EQ(value, 20);
        EXPECT_EQ(recorder.waits, std::vector<double>{c.wait});
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("Download attempt 1 for f failed: Hugging Face rate limit encountered: "
                                         "slow down. "))
            << lines[0];
        EXPECT_TRUE(lines[0].ends_with(c.suffix)) << lines[0];
    }
}

// The hint serves the loop alone. When attempts run out, the caller receives the DownloadError
// that was wrapped in it, so callers need no handler for RetryAfterHint.
TEST(RetryLoopTest, TheLastFailureNeverCarriesTheHint) {
    RecordingSleeper recorder;
    try {
        RetryPolicy::withRetry(
            "f", 2, 1.0, korvane::ModelHub::logger(),
            [&](int) -> int { throw RetryPolicy::RetryAfterHint(error(DownloadError::rateLimited(503, "busy")), 2); },
            {}, recorder.sleeper());
        ADD_FAILURE();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::rateLimited);
    }
    // Two attempts leave room for one wait, and the hint of 2 s beats the 1 s backoff.
    EXPECT_EQ(recorder.waits, std::vector<double>{2});
}

TEST(RetryLoopTest, AFailureThatIsNotRetryableEndsAtOnceWithoutALogLine) {
    RecordingSleeper recorder;
    int runs = 0;
    korvane::testing::StandardStreamCapture standardError(STDERR_FILENO);
    EXPECT_THROW(RetryPolicy::withRetry(
                     "f", 4, 1.0, korvane::ModelHub::logger(),
                     [&](int) -> int {
                         ++runs;
                         throw DownloadError::downloadFailed(
                             "f", std::make_exception_ptr(DomainError("HTTP", 404, "not found")));
                     },
                     {}, recorder.sleeper()),
                 DownloadError);
    // An HTTP 404 is passed on at once: one run, no wait and no warning, although three attempts
    // were left.
    EXPECT_EQ(standardError.finish(), "");
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(recorder.waits.empty());
}

TEST(RetryLoopTest, CancellationDuringTheWaitEndsTheLoop) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    std::stop_source stop;
    int runs = 0;
    // The second thread holds its stop request back until the loop is registered as a waiter on
    // the clock. That places the cancellation inside the wait, after the first attempt has failed.
    // The clock is never advanced, so the stop request is what ends the wait.
    std::thread canceller([&] {
        // The first wait is for one second from the clock's start.
        ASSERT_TRUE(clock->waitForWaiter(clock->uptime() + 1));
        stop.request_stop();
    });
    EXPECT_THROW(RetryPolicy::withRetry(
                     "f", 4, 1.0, korvane::ModelHub::logger(),
                     [&](int) -> int {
                         ++runs;
                         throw DownloadError::stalled("f", 1);
                     },
                     stop.get_token(), RetryPolicy::clockSleeper(clock)),
                 korvane::CancellationError);
    // The thread uses the clock and the stop source by reference, so it must be finished before
    // they go out of scope.
    canceller.join();
    EXPECT_EQ(runs, 1);
}

// The clock starts at 50, so a sleep of 2 s is due at 52. Advancing by 1.5 reaches 51.5 and must
// not wake the sleeper; another 0.5 reaches 52 and must.
TEST(RetryLoopTest, TheClockSleeperWaitsForTheClock) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>(50);
    auto sleeper = RetryPolicy::clockSleeper(clock);
    std::atomic<bool> done{false};
    std::thread sleeping([&] {
        sleeper(2.0, {});
        done = true;
    });
    ASSERT_TRUE(clock->waitForWaiter(52));
    clock->advance(1.5);
    // Real time, to give a sleeper that woke too early the chance to set the flag before it is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done);
    clock->advance(0.5);
    sleeping.join();
    EXPECT_TRUE(done);

    // With the stop already requested, the sleeper has to throw without waiting, since nobody
    // moves the clock any more.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(sleeper(1.0, stopped.get_token()), korvane::CancellationError);
}
