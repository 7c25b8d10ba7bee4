#pragma once

#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/RemoteFile.h"
#include "Korvane/ModelHub/Repo.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The two network operations that loading with recovery relies on: fetching
// a repository into its cache folder and listing a repository's files. They
// are one replaceable, process-wide pair, so loading never depends on how
// the hub is reached. By default they are ModelHub::download and
// HFTreeLister::listTree over the shared hub session.
struct ModelHubRemote {
    // Fetch `repo` into `<directory>/<folder name of repo>`: its required set
    // for the variant plus `additionalModelNames`.
    struct RepositoryDownload {
        Repo repo;
        std::filesystem::path directory;
        std::optional<std::string> variant;
        std::set<std::string> additionalModelNames;
        DownloadConfig config;
        DownloadProgressHandler progressHandler;
        std::stop_token stopToken;
    };

    // List the files of a repository below `startingAt` ("" for its root),
    // descending only into folders that `include` accepts.
    struct TreeListing {
        std::string repoRemotePath;
        std::string revision;
        std::string startingAt;
        std::function<bool(std::string_view path, bool isFolder)> include;
    };

    std::function<void(const RepositoryDownload&)> download;
    std::function<std::vector<RemoteFile>(const TreeListing&)> listTree;

    // The pair in force; both members are always set.
    static ModelHubRemote current();
    // Empty members fall back to the default ones.
    static void setCurrent(ModelHubRemote remote);
};

} // namespace korvane
