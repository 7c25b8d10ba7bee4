#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

// An absolute address ("scheme://host[:port]/path?query") as libcurl's
// parser reads it. The text is kept exactly as given; the parts are what the
// parser found in it. Relative references and texts the parser rejects
// (spaces, control characters, a missing host for http and https) are no
// URL at all.
class URL {
public:
    static std::optional<URL> parse(std::string_view text);

    // The text the address was made from.
    const std::string& absoluteString() const { return text_; }
    // Lower-case.
    const std::string& scheme() const { return scheme_; }
    // As written, IPv6 addresses in brackets; empty when the address has none.
    const std::string& host() const { return host_; }
    // Only a port written in the address.
    std::optional<int> port() const { return port_; }
    // The written port, else 443 for https and 80 for http; nothing for
    // other schemes without one.
    std::optional<int> effectivePort() const;
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& password() const { return password_; }
    // Percent-encoded as written; "/" when the address has no path.
    const std::string& percentEncodedPath() const { return path_; }
    // The path with percent escapes decoded.
    std::string path() const;
    const std::optional<std::string>& query() const { return query_; }

    // Whether the host is a loopback address: "localhost", 127.0.0.0/8 or ::1.
    bool hasLoopbackHost() const;
    // Same scheme, host (letter case ignored) and effective port.
    bool hasSameOrigin(const URL& other) const;

    bool operator==(const URL& other) const { return text_ == other.text_; }

private:
    URL() = default;

    std::string text_;
    std::string scheme_;
    std::string host_;
    std::optional<int> port_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::string path_;
    std::optional<std::string> query_;
};

} // namespace platform::net
