#include "Korvane/ModelHub/ModelHub.h"

#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/HFClient.h"
#include "platform/foundation/StandardDirectories.h"

#include <system_error>

namespace korvane {

namespace fs = std::filesystem;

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
