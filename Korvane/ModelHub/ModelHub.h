#pragma once

#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Shared/AppLogger.h"

#include <filesystem>

namespace korvane {

// The speech package's entry to the model hub: the public offline switch,
// the hub's logger and the clearing of model caches. Fetches join it with the
// HTTP client.
struct ModelHub {
    ModelHub() = delete;

    // The same switch as HFClient's.
    static bool offlineMode();
    static void setOfflineMode(bool offline);

    // Category "DownloadUtils".
    static const AppLogger& logger();

    // Removes `<directory>/<folder name of repo>`; failures are ignored.
    static void clearCache(Repo repo, const std::filesystem::path& directory);
    // Removes "Korvane/Models" in the user's application-support folder and
    // ".cache/korvane" in the home folder; failures are ignored.
    static void clearAllCaches();
};

} // namespace korvane
