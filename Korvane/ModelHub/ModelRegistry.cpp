/*
 * Holds the process-wide settings that say where model-hub requests go, and turns repository paths
 * into request addresses. The setters and getters share one mutex-guarded object, and the getters
 * hand out copies. An address builder reads the base anew, puts the model repository through the
 * overrides, joins the pieces as text and parses the result, so a changed setting affects the next
 * address built. Proxy settings take a separate path: they come from the environment on each call
 * and use none of the shared state.
 */
#include "Korvane/ModelHub/ModelRegistry.h"

#include "Korvane/ModelHub/ModelHubPins.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace korvane {

using platform::net::ProxyEndpoint;
using platform::net::ProxySettings;
using platform::net::URL;

namespace {

// The settings are meant to be written once during start-up; the lock only
// keeps a late reader from seeing a half-written string or map.
struct Settings {
    std::mutex mutex;
    std::optional<std::string> baseURL;
    std::map<std::string, std::string> repoOverrides;
    std::map<std::string, std::string> revisionOverrides;
};

// Built on first use, which C++ makes thread-safe, and shared by every caller. Lock its mutex
// before touching any field.
Settings& settings() {
    static Settings shared;
    return shared;
}

// A variable that is set but empty gives an empty string, not nullopt, so callers can tell it from
// one that is unset.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The value of the longest key that is `path` itself or a prefix of it
// followed by "/", with what follows the key.
std::optional<std::pair<std::string, std::string>> longestMatch(const std::map<std::string, std::string>& overrides,
                                                                std::string_view path) {
    // Pointers into the caller's map avoid copying entries; they last only for this call, and the
    // result holds its own strings.
    std::vector<const std::pair<const std::string, std::string>*> keys;
    for (const auto& entry : overrides) keys.push_back(&entry);
    // Longest key first, so the first hit is the most specific: for "acme/tts/v2/en", the key
    // "acme/tts/v2" is tried before "acme/tts".
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto* lhs, const auto* rhs) { return lhs->first.size() > rhs->first.size(); });
    for (const auto* entry : keys) {
        const std::string& key = entry->first;
        if (path == key) return std::make_pair(entry->second, std::string());
        // The size test must come before the index. The slash test keeps "acme/tts" from matching
        // "acme/tts2". The remainder keeps its leading slash, so it can be appended to the value
        // directly.
        if (path.size() > key.size() && path.starts_with(key) && path[key.size()] == '/')
            return std::make_pair(entry->second, std::string(path.substr(key.size())));
    }
    return std::nullopt;
}

URL parsed(const std::string& text) {
    auto url = URL::parse(text);
    if (!url) throw ModelRegistry::Error::invalidURL(text);
    return *url;
}

// The address without "user:password@", so a proxy password never reaches
// the log even when the address does not parse.
std::string withoutUserInformation(std::string_view text) {
    std::size_t start = text.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    std::size_t end = text.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t at = text.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, start)) + std::string(text.substr(start + at + 1));
}

} // namespace

// The base class is initialised first and only copies from the text; the move into text_ comes
// after it.
ModelRegistry::Error::Error(std::string text)
    : korvane::Error("Invalid URL construction: " + text), text_(std::move(text)) {}

ModelRegistry::Error ModelRegistry::Error::invalidURL(std::string text) {
    return Error(std::move(text));
}

const AppLogger& ModelRegistry::logger() {
    static const AppLogger logger("ModelRegistry");
    return logger;
}

// The inner block releases the lock before the environment is read. A base set to an empty string
// still wins over the environment.
std::string ModelRegistry::baseURL() {
    {
        auto& shared = settings();
        std::lock_guard guard(shared.mutex);
        if (shared.baseURL) return *shared.baseURL;
    }
    if (auto value = environmentValue("REGISTRY_URL")) return *value;
    if (auto value = environmentValue("MODEL_REGISTRY_URL")) return *value;
    return std::string(ModelHubPins::defaultBaseURL);
}

void ModelRegistry::setBaseURL(std::string url) {
    auto& shared = settings();
    std::lock_guard guard(shared.mutex);
    shared.baseURL = std::move(url);
}

std::map<std::string, std::string> ModelRegistry::repoOverrides() {
    auto& shared = settings();
    std::lock_guard guard(shared.mutex);
    return shared.repoOverrides;
}

void ModelRegistry::setRepoOverrides(std::map<std::string, std::string> overrides) {
    auto& shared = settings();
    std::lock_guard guard(shared.mutex);
    shared.repoOverrides = std::move(overrides);
}

std::map<std::string, std::string> ModelRegistry::revisionOverrides() {
    auto& shared = settings();
    std::lock_guard guard(shared.mutex);
    return shared.revisionOverrides;
}

void ModelRegistry::setRevisionOverrides(std::map<std::string, std::string> overrides) {
    auto& shared = settings();
    std::lock_guard guard(shared.mutex);
    shared.revisionOverrides = std::move(overrides);
}

// With "acme/tts" mapped to "mirror/tts", "acme/tts/en" becomes "mirror/tts/en". The result is not
// mapped a second time.
std::string ModelRegistry::mapRepoPath(std::string_view repoPath) {
    if (auto match = longestMatch(repoOverrides(), repoPath)) return match->first + match->second;
    return std::string(repoPath);
}

// Expects the path before mapRepoPath has changed it; the part after the key is dropped.
std::string ModelRegistry::mapRevision(std::string_view repoPath, std::string_view defaultRevision) {
    if (auto match = longestMatch(revisionOverrides(), repoPath)) return match->first;
    return std::string(defaultRevision);
}

// The revision is used as given, so a caller that wants the overrides applied calls mapRevision
// first.
URL ModelRegistry::resolveModel(std::string_view repo, std::string_view path, std::string_view revision) {
    return parsed(baseURL() + "/" + mapRepoPath(repo) + "/resolve/" + std::string(revision) + "/" + std::string(path));
}

URL ModelRegistry::apiModels(std::string_view repo, std::string_view path) {
    return parsed(baseURL() + "/api/models/" + mapRepoPath(repo) + "/" + std::string(path));
}

URL ModelRegistry::apiDatasets(std::string_view repo, std::string_view path) {
    return parsed(baseURL() + "/api/datasets/" + std::string(repo) + "/" + std::string(path));
}

URL ModelRegistry::resolveDataset(std::string_view repo, std::string_view path, std::string_view revision) {
    return parsed(baseURL() + "/datasets/" + std::string(repo) + "/resolve/" + std::string(revision) + "/" +
                  std::string(path));
}

// Returns plain text without parsing it, so it does not throw Error for a malformed base.
std::string ModelRegistry::resolveDatasetBase(std::string_view repo, std::string_view revision) {
    return baseURL() + "/datasets/" + std::string(repo) + "/resolve/" + std::string(revision);
}

// Each variable is handled on its own, so a bad address in one leaves the other's proxy in place.
// The variable's name picks the slot, not the scheme inside the address.
std::optional<ProxySettings> ModelRegistry::configureProxySettings() {
    ProxySettings proxies;
    if (auto value = environmentValue("https_proxy")) {
        if (auto entries = parseProxyURL(*value, "HTTPS")) proxies.https = entries->https;
    }
    if (auto value = environmentValue("http_proxy")) {
        if (auto entries = parseProxyURL(*value, "HTTP")) proxies.http = entries->http;
    }
    if (!proxies.https && !proxies.http) return std::nullopt;
    return proxies;
}

std::optional<ProxySettings> ModelRegistry::parseProxyURL(std::string_view text, std::string_view type) {
    auto url = URL::parse(text);
    // The address is checked before the type, so a bad address is logged even when the type is
    // unknown.
    if (!url || url->host().empty() || !url->port()) {
        logger().warning("Invalid " + std::string(type) + " proxy URL: " + withoutUserInformation(text));
        return std::nullopt;
    }
    ProxySettings entries;
    ProxyEndpoint endpoint{url->host(), *url->port()};
    if (type == "HTTPS") {
        entries.https = endpoint;
    } else if (type == "HTTP") {
        entries.http = endpoint;
    } else {
        return std::nullopt;
    }
    logger().info("Configured " + std::string(type) + " proxy: " + endpoint.host + ":" + std::to_string(endpoint.port));
    return entries;
}

} // namespace korvane
