/*
 * Translates libcurl results into the program's URL-domain errors and guards libcurl's global
 * set-up. A table in switch form gives each result a code and a fixed text, to which the transport
 * error adds the specific reason in brackets.
 */
#include "platform/net/CurlSupport.h"

#include <mutex>

namespace platform::net {

using foundation::DomainError;
using foundation::ErrorDomain;
using foundation::URLErrorCode;

namespace {

struct Meaning {
    long code;
    const char* text;
};

// Several libcurl codes share one meaning, so the original code cannot be recovered from the
// result; only the bracketed reason keeps the difference.
Meaning meaningOf(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return {URLErrorCode::timedOut, "The request timed out."};
    case CURLE_COULDNT_RESOLVE_HOST:
    // A proxy name that does not resolve is reported like an unknown server.
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {URLErrorCode::cannotFindHost, "A server with the specified hostname could not be found."};
    case CURLE_COULDNT_CONNECT:
        return {URLErrorCode::cannotConnectToHost, "Could not connect to the server."};
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return {URLErrorCode::networkConnectionLost, "The network connection was lost."};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return {URLErrorCode::secureConnectionFailed,
                "An SSL error has occurred and a secure connection to the server cannot be made."};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return {URLErrorCode::serverCertificateUntrusted, "The certificate for this server is invalid."};
    case CURLE_TOO_MANY_REDIRECTS:
        return {URLErrorCode::httpTooManyRedirects, "too many HTTP redirects"};
    case CURLE_UNSUPPORTED_PROTOCOL:
        return {URLErrorCode::unsupportedURL, "unsupported URL"};
    case CURLE_URL_MALFORMAT:
        return {URLErrorCode::badURL, "bad URL"};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_RANGE_ERROR:
        return {URLErrorCode::badServerResponse, "The server returned a bad response."};
    // libcurl gives these when a callback asks to stop or a write callback takes fewer bytes than
    // it was offered, so a receiver that refuses data ends the transfer as cancelled.
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
        return {URLErrorCode::cancelled, "cancelled"};
    default:
        return {URLErrorCode::unknown, "An unknown error occurred."};
    }
}

} // namespace

void ensureCurlInitialised() {
    // Threads that arrive during the first call wait until it has finished, so none goes on to use
    // libcurl half set up.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

DomainError transportError(CURLcode code, const std::string& detail) {
    Meaning meaning = meaningOf(code);
    std::string text = meaning.text;
    // An empty detail falls back to libcurl's general text for the code: a time-out then reads
    // "The request timed out. (Timeout was reached)".
    const std::string reason = detail.empty() ? std::string(curl_easy_strerror(code)) : detail;
    if (!reason.empty()) text += " (" + reason + ")";
    return DomainError(std::string(ErrorDomain::url), meaning.code, text);
}

// Has the same code and base text as an aborted transfer in meaningOf, but no bracketed reason.
DomainError cancelledError() {
    return DomainError(std::string(ErrorDomain::url), URLErrorCode::cancelled, "cancelled");
}

} // namespace platform::net
