#pragma once

#include "Korvane/Error.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/net/URL.h"
#include "platform/net/URLSessionConfiguration.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Where every model-hub request of the speech package goes: the hub's base
// address, the repository and revision overrides, the address builders and
// the proxies of the shared hub session. Process-wide settings, meant to be
// set during start-up before any request.
struct ModelRegistry {
    ModelRegistry() = delete;

    // An address text that does not parse as a URL.
    class Error : public korvane::Error {
    public:
        struct InvalidURL {
            std::string text;
        };

        static Error invalidURL(std::string text);

        // The whole text that failed to parse.
        const std::string& text() const { return text_; }
        std::string_view typeName() const noexcept override { return "ModelRegistry.Error"; }

    private:
        explicit Error(std::string text);
        std::string text_;
    };

    // Category "ModelRegistry".
    static const AppLogger& logger();

    // The base address in force, read anew each time: the one set here, else
    // "REGISTRY_URL", else "MODEL_REGISTRY_URL" (present counts, even when
    // empty), else the public hub. Taken as it stands: no trimming, no check.
    static std::string baseURL();
    // Once set, the environment no longer matters.
    static void setBaseURL(std::string url);

    // Repository path ("owner/name", optionally "/folder") to the path that
    // requests use instead.
    static std::map<std::string, std::string> repoOverrides();
    static void setRepoOverrides(std::map<std::string, std::string> overrides);
    // Repository path, as the catalogue gives it, to the revision that
    // requests use instead of the repository's default.
    static std::map<std::string, std::string> revisionOverrides();
    static void setRevisionOverrides(std::map<std::string, std::string> overrides);

    // The longest override key that is the whole path or a prefix of it
    // followed by "/" decides; the rest of the path is kept after its value.
    static std::string mapRepoPath(std::string_view repoPath);
    // The revision of the longest matching key, else `defaultRevision`.
    static std::string mapRevision(std::string_view repoPath, std::string_view defaultRevision);

    // Addresses made of plain text, nothing escaped; each throws Error when
    // the text does not parse.
    // base "/" mapped repo "/resolve/" revision "/" path
    static platform::net::URL resolveModel(std::string_view repo, std::string_view path, std::string_view revision);
    // base "/api/models/" mapped repo "/" path
    static platform::net::URL apiModels(std::string_view repo, std::string_view path);
    // base "/api/datasets/" repo "/" path (datasets are never mapped)
    static platform::net::URL apiDatasets(std::string_view repo, std::string_view path);
    // base "/datasets/" repo "/resolve/" revision "/" path
    static platform::net::URL resolveDataset(std::string_view repo, std::string_view path, std::string_view revision);
    // base "/datasets/" repo "/resolve/" revision
    static std::string resolveDatasetBase(std::string_view repo, std::string_view revision);

    // The proxies of "https_proxy" and "http_proxy" (only these two names);
    // nothing when neither gives a usable one.
    static std::optional<platform::net::ProxySettings> configureProxySettings();
    // That scheme's proxy ("HTTPS" or "HTTP") from a proxy address with a host
    // and an explicit port; any other address is logged (without its user
    // information) and gives nothing, and so does any other type.
    static std::optional<platform::net::ProxySettings> parseProxyURL(std::string_view text, std::string_view type);
};

} // namespace korvane
