#include "Korvane/ModelHub/ModelHub.h"

#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/HFClient.h"
#include "platform/foundation/StandardDirectories.h"

#include <system_error>

namespace korvane {

namespace fs = std::filesystem;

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
    fs::remove_all(MLModelConfigurationUtils::defaultModelsDirectory(), ignored);
    fs::remove_all(platform::foundation::homeDirectory() / ".cache" / "korvane", ignored);
    logger().info("All model caches cleared");
}

} // namespace korvane
