#include "Korvane/ModelHub/ModelHub.h"

#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/HFClient.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

namespace korvane {

namespace fs = std::filesystem;

namespace {

// $HOME, else the home folder of the user's account entry.
std::optional<fs::path> homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

// $XDG_DATA_HOME when it is an absolute path, else ".local/share" in the home
// folder; nothing when no home folder is known.
std::optional<fs::path> applicationSupportDirectory() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && fs::path(dataHome).is_absolute()) return fs::path(dataHome);
    if (auto home = homeDirectory()) return *home / ".local" / "share";
    return std::nullopt;
}

} // namespace

const platform::net::URLSession& ModelHub::session() {
    return HFClient::session();
}

platform::net::URLSession::DataResponse ModelHub::fetchWithAuth(const platform::net::URL& from,
                                                                std::stop_token stopToken) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + from.absoluteString() + ")");
    return HFClient::session().data(HFClient::authorizedRequest(from, 1800), stopToken);
}

std::string ModelHub::fetchFile(const platform::net::URL& from, const std::string& description, int maxAttempts,
                                double minBackoff, std::stop_token stopToken, const FileDownloader::Timing& timing) {
    return FileDownloader::fetchData(from, description, maxAttempts, minBackoff, std::nullopt, std::move(stopToken),
                                     timing);
}

bool ModelHub::offlineMode() {
    return HFClient::offlineMode();
}

void ModelHub::setOfflineMode(bool offline) {
    HFClient::setOfflineMode(offline);
}

const AppLogger& ModelHub::logger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

void ModelHub::clearCache(Repo repo, const fs::path& directory) {
    std::error_code ignored;
    fs::remove_all(directory / fs::path(folderName(repo)), ignored);
}

void ModelHub::clearAllCaches() {
    std::error_code ignored;
    if (auto support = applicationSupportDirectory()) fs::remove_all(*support / "Korvane" / "Models", ignored);
    if (auto home = homeDirectory()) fs::remove_all(*home / ".cache" / "korvane", ignored);
    logger().info("All model caches cleared");
}

} // namespace korvane
