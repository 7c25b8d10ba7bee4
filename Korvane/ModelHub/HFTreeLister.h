#pragma once

#include "Korvane/ModelHub/RemoteFile.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/net/URL.h"
#include "platform/net/URLSession.h"

#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace korvane {

// Lists the files of a model-hub repository at a revision, in the whole
// repository or below one of its folders: page by page, one request at a
// time, descending into the folders the caller's rule accepts.
struct HFTreeLister {
    HFTreeLister() = delete;

    // Repository path and whether it names a folder; true enters the folder
    // or keeps the file.
    using IncludeRule = std::function<bool(std::string_view path, bool isFolder)>;
    // One page request: the body and the response, whatever the status.
    using FetchFunction = std::function<platform::net::URLSession::DataResponse(const platform::net::URL&)>;

    // Folders below the starting folder that one listing enters at most;
    // real repositories stay far below it.
    static constexpr int maximumFolderDepth = 32;

    // Category "HFTreeLister".
    static const AppLogger& logger();

    // Every accepted file below `startingAt` ("" for the root), depth first
    // in the hub's order, a folder's files at the folder's place. A failure
    // anywhere ends the whole listing. Next-page links are followed only on
    // the hub's own origin, and a listing that enters a folder twice or goes
    // deeper than `maximumFolderDepth` fails with
    // DownloadError::invalidResponse; a page address that repeats within a
    // folder ends that folder with what it has.
    static std::vector<RemoteFile> listTree(std::string_view repoRemotePath, std::string_view revision,
                                            std::string_view startingAt, const IncludeRule& include,
                                            const FetchFunction& fetch);

    // Page requests on `session`: authorised GETs with a time-out of 1800 s,
    // refused in offline mode before any request; a stop request cancels the
    // one in progress. A page body longer than 8 MiB ends its transfer and
    // fails with the URL-domain code dataLengthExceedsMaximum.
    static FetchFunction fetch(platform::net::URLSession session, std::stop_token stopToken = {});

private:
    struct Listing;
    static void listFolder(Listing& listing, const std::string& startingAt, int depth,
                           std::vector<RemoteFile>& results);
};

} // namespace korvane
