#pragma once

#include <optional>
#include <string>

namespace platform::net {

// One proxy server, reached by plain HTTP (requests to https addresses go
// through it with CONNECT).
struct ProxyEndpoint {
    std::string host;
    int port = 0;

    bool operator==(const ProxyEndpoint&) const = default;
};

// The proxy per scheme of the requested address.
struct ProxySettings {
    std::optional<ProxyEndpoint> https;
    std::optional<ProxyEndpoint> http;

    bool operator==(const ProxySettings&) const = default;
};

// What every transfer of a session shares. Proxies are only what is set
// here: the proxy variables of the environment are never read by the layer
// itself.
struct URLSessionConfiguration {
    std::optional<ProxySettings> proxies;

    bool operator==(const URLSessionConfiguration&) const = default;
};

} // namespace platform::net
