#pragma once

#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSession.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The model-hub client's shared pieces: the one hub session, the bearer
// token, authorised requests, the offline switch, the paging header of
// listings, the HTML checks and the server's Retry-After.
struct HFClient {
    HFClient() = delete;

    // Made on first use with the proxies of `ModelRegistry` at that moment.
    static const platform::net::URLSession& session();

    // While true, every hub access that checks it fails before touching the
    // network. False at start; meant to be set during start-up.
    static bool offlineMode();
    static void setOfflineMode(bool offline);

    // "HF_TOKEN", else "HUGGING_FACE_HUB_TOKEN", else
    // "HUGGINGFACEHUB_API_TOKEN", read anew each time and used unchanged (an
    // empty value counts). Never logged.
    static std::optional<std::string> huggingFaceToken();
    // A GET with the time-out and, when there is a token and the address is
    // the hub's own (same origin as the base address, over https, or plain
    // http to a loopback host), "Authorization: Bearer <token>". No other
    // field is set.
    static platform::net::URLRequest authorizedRequest(const platform::net::URL& url, double timeout);

    // The address of the "Link" entry whose relations include "next".
    static std::optional<platform::net::URL> nextPageURL(const platform::net::HTTPURLResponse& response);
    // The first 512 bytes, trimmed and lower-cased, begin with
    // "<!doctype html", "<html" or "<?xml".
    static bool looksLikeHTML(std::string_view bytes);
    // Throws DownloadError::htmlErrorResponse for a body that starts like
    // markup where JSON was expected; the body is not parsed.
    static void validateJSONResponse(std::string_view body, const std::string& path);
    // Seconds (at least 0) from "Retry-After": a number, or an HTTP date
    // counted from `now`; nothing when missing or unreadable.
    static std::optional<double> retryAfter(const platform::net::HTTPURLResponse& response);
    static std::optional<double> retryAfter(const platform::net::HTTPURLResponse& response,
                                            std::chrono::system_clock::time_point now);
};

} // namespace korvane
