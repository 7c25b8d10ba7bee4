#pragma once

#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "TinyModelBundles.h"
#include "platform/foundation/FileContents.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

// Repositories on the loopback hub for the download and loading tests: real
// files, listed as the hub lists them, served with validators.
namespace korvane::testing {

// Relative path to content.
using RepositoryFiles = std::map<std::string, std::string>;

// Every regular file below `folder`, by its path relative to `folder`.
inline RepositoryFiles filesBelow(const std::filesystem::path& folder) {
    RepositoryFiles files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        files[entry.path().lexically_relative(folder).generic_string()] =
            platform::foundation::readFileContents(entry.path());
    }
    return files;
}

// The files of a tiny compiled bundle named `name` ("Decoder.mlmodelc"),
// keyed by paths that begin with `name`.
inline RepositoryFiles tinyBundleFiles(const std::filesystem::path& staging, std::string_view name) {
    writeTinyBundle(staging, name);
    RepositoryFiles files;
    for (const auto& [path, content] : filesBelow(staging / std::filesystem::path(name)))
        files[std::string(name) + "/" + path] = content;
    return files;
}

// Puts the files on the hub below `prefix` ("" for the root) of the
// repository at the revision; weight blobs are large-file objects as on the
// real hub.
inline void hostFiles(platform::testing::LoopbackHub& hub, std::string_view repo, std::string_view revision,
                      const RepositoryFiles& files, const std::string& prefix = "") {
    for (const auto& [path, content] : files) {
        const std::string repoPath = prefix.empty() ? path : prefix + "/" + path;
        platform::testing::HostedFile file{content, "\"" + std::to_string(std::hash<std::string>{}(content)) + "\""};
        file.lfs = path.size() >= 4 && path.compare(path.size() - 4, 4, ".bin") == 0;
        hub.putFile(repo, revision, repoPath, std::move(file));
    }
}

// The process-wide hub settings of one test: the loopback hub as the base
// address, no proxies, no token, online.
class HubSettings {
public:
    explicit HubSettings(const platform::testing::LoopbackHub& hub) {
        environment.unset("https_proxy");
        environment.unset("http_proxy");
        environment.unset("HF_TOKEN");
        environment.unset("HUGGING_FACE_HUB_TOKEN");
        environment.unset("HUGGINGFACEHUB_API_TOKEN");
        ModelRegistry::setBaseURL(hub.baseURL());
        HFClient::setOfflineMode(false);
    }
    ~HubSettings() { HFClient::setOfflineMode(false); }
    HubSettings(const HubSettings&) = delete;
    HubSettings& operator=(const HubSettings&) = delete;

    platform::testing::ScopedEnvironment environment;
};

} // namespace korvane::testing
