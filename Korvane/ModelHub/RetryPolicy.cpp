/*
 * Repeats an operation until it succeeds, fails for a lasting reason or has used up its attempts,
 * and waits between attempts in a way a stop token can interrupt. Failures travel as exception
 * pointers: a server hint is unwrapped first, then the real failure is rethrown locally so that
 * its type and code can be examined. That classification alone decides whether a failure with
 * attempts left is tried again.
 */
#include "Korvane/ModelHub/RetryPolicy.h"

#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/Shared/CancellationError.h"
#include "platform/foundation/DomainError.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace korvane {

using platform::foundation::CocoaErrorCode;
using platform::foundation::DomainError;
using platform::foundation::domainErrorView;
using platform::foundation::DomainErrorView;
using platform::foundation::ErrorDomain;
using platform::foundation::URLErrorCode;

namespace {

// A cancelled request is not in this list, so it ends the retries at once.
constexpr std::array<long, 8> retryableURLErrorCodes = {
    URLErrorCode::timedOut,
    URLErrorCode::cannotFindHost,
    URLErrorCode::cannotConnectToHost,
    URLErrorCode::networkConnectionLost,
    URLErrorCode::dnsLookupFailed,
    URLErrorCode::resourceUnavailable,
    URLErrorCode::notConnectedToInternet,
    URLErrorCode::secureConnectionFailed,
};

// True for HTTP codes 500 to 599 inclusive; a 404, or a failure that offers no domain view, gives
// false.
bool isServerFailure(const std::exception_ptr& underlying) {
    auto view = domainErrorView(underlying);
    return view && view->domain == ErrorDomain::http && view->code >= 500 && view->code <= 599;
}

// A server's hint is honoured only up to this many seconds.
constexpr double longestHint = 30;

} // namespace

// The base class is initialised first, so the message is read from the failure before the pointer
// is moved into the member.
RetryPolicy::RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : Error(platform::foundation::localizedDescription(underlying)), underlying_(std::move(underlying)),
      retryAfter_(retryAfter) {}

RetryPolicy::Sleeper RetryPolicy::clockSleeper(std::shared_ptr<platform::dispatch::Clock> clock) {
    return [clock = std::move(clock)](double seconds, std::stop_token stopToken) {
        std::mutex mutex;
        std::condition_variable wake;
        // Made before the lock is taken: it runs at once on a token that is
        // already triggered.
        std::stop_callback onStop(stopToken, [&] {
            // Taking the mutex keeps the wake-up from falling between the waiter's check of the
            // token and the start of its wait, where it would be lost.
            std::lock_guard guard(mutex);
            wake.notify_all();
        });
        // Declared after onStop so that it is released first: the destructor of onStop waits for a
        // callback running on another thread, and that callback may need this mutex.
        std::unique_lock lock(mutex);
        if (clock->waitUntil(lock, wake, clock->uptime() + std::max(0.0, seconds),
                             [&] { return stopToken.stop_requested(); }))
            throw CancellationError();
    };
}

void RetryPolicy::retryLoop(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
                            const std::function<void(int)>& operation, std::stop_token stopToken,
                            const Sleeper& sleeper) {
    // No end condition is needed, as each pass returns, throws or waits for the next. The limit is
    // checked after a failure, so the operation runs at least once.
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr error;
        std::optional<double> hint;
        try {
            operation(attempt);
            return;
        } catch (const RetryAfterHint& wrapped) {
            // From here on only the real failure counts, for the retry decision, the log and the
            // caller.
            error = wrapped.underlying();
            hint = wrapped.retryAfter();
        } catch (...) {
            error = std::current_exception();
        }
        if (attempt >= maxAttempts || !isRetryable(error)) std::rethrow_exception(error);

        // With a minimum of 1 s, attempt 3 backs off 4 s. A hint of 10 s raises that to 10, and
        // one of 90 s to 30. The back-off itself has no cap: attempt 7 waits 64 s.
        const double backoff = std::pow(2.0, attempt - 1) * minBackoff;
        const double cappedHint = std::min(hint.value_or(0.0), longestHint);
        const double delay = std::max(backoff, cappedHint);
        char formatted[64];
        std::snprintf(formatted, sizeof formatted, "%.1f", delay);
        logger.warning("Download attempt " + std::to_string(attempt) + " for " + std::string(label) +
                       " failed: " + platform::foundation::localizedDescription(error) + ". Retrying in " + formatted +
                       "s" + (cappedHint > backoff ? " (server Retry-After)" : "") + ".");
        if (sleeper) {
            sleeper(delay, stopToken);
        } else {
            clockSleeper(platform::dispatch::Clock::system())(delay, stopToken);
        }
    }
}

bool RetryPolicy::isRetryable(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& downloadError) {
        switch (downloadError.kind()) {
        case DownloadError::Kind::rateLimited:
        case DownloadError::Kind::invalidArtifact:
        case DownloadError::Kind::stalled:
            return true;
        // The kind alone does not settle it; the wrapped failure must be a server error.
        case DownloadError::Kind::downloadFailed:
            return isServerFailure(std::get<DownloadError::DownloadFailed>(downloadError.errorCase()).underlying);
        default:
            return false;
        }
    } catch (const DomainError& domainError) {
        // Only URL-domain failures qualify here; an HTTP status counts solely when wrapped in a
        // failed download.
        return domainError.domain() == ErrorDomain::url &&
               std::find(retryableURLErrorCodes.begin(), retryableURLErrorCodes.end(), domainError.code()) !=
                   retryableURLErrorCodes.end();
    } catch (...) {
        return false;
    }
}

bool RetryPolicy::isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
    }
    // Any other exception type ends up here, where a cancellation also counts when it is buried
    // under other failures.
    return platform::foundation::domainErrorChainContains(error, [](const DomainErrorView& view) {
        return (view.domain == ErrorDomain::url && view.code == URLErrorCode::cancelled) ||
               (view.domain == ErrorDomain::cocoa && view.code == CocoaErrorCode::userCancelled);
    });
}

} // namespace korvane
