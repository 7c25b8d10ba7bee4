#include "Korvane/ModelHub/RetryPolicy.h"

#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/Shared/CancellationError.h"
#include "platform/foundation/DomainError.h"

#include <algorithm>
#include <array>

namespace korvane {

using platform::foundation::CocoaErrorCode;
using platform::foundation::DomainError;
using platform::foundation::domainErrorView;
using platform::foundation::DomainErrorView;
using platform::foundation::ErrorDomain;
using platform::foundation::URLErrorCode;

namespace {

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

bool isServerFailure(const std::exception_ptr& underlying) {
    auto view = domainErrorView(underlying);
    return view && view->domain == ErrorDomain::http && view->code >= 500 && view->code <= 599;
}

} // namespace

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
        case DownloadError::Kind::downloadFailed:
            return isServerFailure(std::get<DownloadError::DownloadFailed>(downloadError.errorCase()).underlying);
        default:
            return false;
        }
    } catch (const DomainError& domainError) {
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
    return platform::foundation::domainErrorChainContains(error, [](const DomainErrorView& view) {
        return (view.domain == ErrorDomain::url && view.code == URLErrorCode::cancelled) ||
               (view.domain == ErrorDomain::cocoa && view.code == CocoaErrorCode::userCancelled);
    });
}

} // namespace korvane
