#pragma once

#include "Korvane/ModelHub/FileDownloader.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/net/URL.h"
#include "platform/net/URLSession.h"

#include <filesystem>
#include <stop_token>
#include <string>

namespace korvane {

// The speech package's entry to the model hub: the shared session, the
// public offline switch, the hub's logger, simple fetches and the clearing of
// model caches.
struct ModelHub {
    ModelHub() = delete;

    // The same session as HFClient's.
    static const platform::net::URLSession& session();

    // The same switch as HFClient's.
    static bool offlineMode();
    static void setOfflineMode(bool offline);

    // Category "DownloadUtils".
    static const AppLogger& logger();

    // One authorised GET (time-out 1800 s) on the shared session: the body and
    // response as they come, any status, no retry. Refused in offline mode
    // before any request.
    static platform::net::URLSession::DataResponse fetchWithAuth(const platform::net::URL& from,
                                                                 std::stop_token stopToken = {});
    // A small file through `FileDownloader::fetchData` on the shared session.
    static std::string fetchFile(const platform::net::URL& from, const std::string& description, int maxAttempts,
                                 double minBackoff, std::stop_token stopToken = {},
                                 const FileDownloader::Timing& timing = {});

    // Removes `<directory>/<folder name of repo>`; failures are ignored.
    static void clearCache(Repo repo, const std::filesystem::path& directory);
    // Removes "Korvane/Models" in the user's application-support folder and
    // ".cache/korvane" in the home folder; failures are ignored.
    static void clearAllCaches();
};

} // namespace korvane
