#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLModel.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace korvane {

// The CAM++ speaker-embedding pair: the feature preprocessor and the
// embedding network. Copies share the loaded models.
struct CampPlusModels {
    std::shared_ptr<const platform::coreml::MLModel> preprocessor;
    std::shared_ptr<const platform::coreml::MLModel> model;

    // Category "CampPlusModels".
    static const AppLogger& logger();

    // "<application support>/Korvane/Models"; the folder's error when the
    // system names none.
    static std::filesystem::path modelsRoot();
    // "campplus" under the root.
    static std::filesystem::path modelFolder();
    // The two compiled bundles.
    static std::set<std::string> requiredFiles();

    // Both bundles complete (layout checked, no partial download left).
    static bool modelsExist(const std::filesystem::path& at);
    // Fetches the repository unless both bundles are complete (with `force`
    // the folder goes first) and returns the folder; hub errors are passed on.
    static std::filesystem::path download(bool force = false, const DownloadProgressHandler& progressHandler = {});
    // The preprocessor on the CPU, the embedding network on CPU and GPU; a
    // package is compiled when no compiled bundle is there.
    // ASRError(processingFailed) for a missing bundle; compile and load
    // errors are passed on.
    static CampPlusModels load(const std::filesystem::path& from);
    // Fetches what is missing and loads, with the hub's recovery: a load the
    // cache may be to blame for is retried once after a fresh download.
    static CampPlusModels downloadAndLoad(const DownloadProgressHandler& progressHandler = {});
};

} // namespace korvane
