/*
 * Splits an address into parts with libcurl's URL parser and answers questions about them. Text is
 * rejected only while parsing; the other methods work on the stored parts, so no curl handle
 * outlives parse. The scheme is lowered once there, while the host keeps its case and is lowered
 * for each comparison.
 */
#include "platform/net/URL.h"

#include "platform/net/CurlSupport.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform::net {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Copies one part and frees curl's buffer. A missing part and a failed read both give nothing, so
// the caller picks the fallback.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned int flags = 0) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string result(value);
    curl_free(value);
    return result;
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

std::optional<URL> URL::parse(std::string_view text) {
    ensureCurlInitialised();
    // The parser wants a terminated string and would stop at an embedded NUL.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string owned(text);
    // The flag also admits schemes libcurl cannot transfer, so a parsed address is not necessarily
    // one that can be fetched.
    if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;

    URL url;
    url.text_ = owned;
    url.scheme_ = lowercased(part(handle.get(), CURLUPART_SCHEME).value_or(""));
    url.host_ = part(handle.get(), CURLUPART_HOST).value_or("");
    // No default port is asked of curl, so an address without a port leaves port_ empty.
    if (auto port = part(handle.get(), CURLUPART_PORT)) {
        try {
            url.port_ = std::stoi(*port);
        } catch (...) {
            return std::nullopt;
        }
    }
    url.user_ = part(handle.get(), CURLUPART_USER);
    url.password_ = part(handle.get(), CURLUPART_PASSWORD);
    url.path_ = part(handle.get(), CURLUPART_PATH).value_or("/");
    url.query_ = part(handle.get(), CURLUPART_QUERY);
    return url;
}

std::optional<int> URL::effectivePort() const {
    if (port_) return port_;
    if (scheme_ == "https") return 443;
    if (scheme_ == "http") return 80;
    return std::nullopt;
}

std::string URL::path() const {
    ensureCurlInitialised();
    int length = 0;
    char* decoded = curl_easy_unescape(nullptr, path_.c_str(), static_cast<int>(path_.size()), &length);
    if (!decoded) return path_;
    // The explicit length keeps a decoded %00 from cutting the path short.
    std::string result(decoded, static_cast<std::size_t>(length));
    curl_free(decoded);
    return result;
}

bool URL::hasLoopbackHost() const {
    std::string host = lowercased(host_);
    if (host == "localhost") return true;
    // inet_pton takes no brackets, so "[::1]" is checked as "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        in6_addr address{};
        return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1 &&
               IN6_IS_ADDR_LOOPBACK(&address);
    }
    in_addr address{};
    // Names are not looked up: anything but "localhost" or a literal address ends here as false.
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

bool URL::hasSameOrigin(const URL& other) const {
    return scheme_ == other.scheme_ && lowercased(host_) == lowercased(other.host_) &&
           effectivePort() == other.effectivePort();
}

} // namespace platform::net
