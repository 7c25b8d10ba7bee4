/*
 * Sorts URL error codes into those where the server was not reached or the connection broke, and
 * all others.
 */
#include "platform/net/ConnectionFailure.h"

#include "platform/foundation/DomainError.h"

namespace platform::net {

bool isConnectionFailure(long urlErrorCode) {
    using foundation::URLErrorCode;
    switch (urlErrorCode) {
    case URLErrorCode::timedOut:
    case URLErrorCode::cannotFindHost:
    case URLErrorCode::cannotConnectToHost:
    case URLErrorCode::networkConnectionLost:
    case URLErrorCode::dnsLookupFailed:
    case URLErrorCode::resourceUnavailable:
    case URLErrorCode::notConnectedToInternet:
    case URLErrorCode::secureConnectionFailed:
    case URLErrorCode::serverCertificateUntrusted:
        return true;
    // Cancellation, a malformed URL and a bad server response are among the codes that land here.
    default:
        return false;
    }
}

} // namespace platform::net
