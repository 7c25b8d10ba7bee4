#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLModel.h"

#include <filesystem>
#include <memory>

namespace korvane {

// The FSMN detector's two models: a preprocessor (16 kHz samples to one
// 400-value feature vector per 10 ms frame) and a scorer (a silence
// probability per frame).
struct FsmnVadModels {
    std::shared_ptr<const platform::coreml::MLModel> preprocessor;
    std::shared_ptr<const platform::coreml::MLModel> scorer;

    // Category "FsmnVadModels".
    static const AppLogger& logger();

    // "<application support>/Korvane/Models"; the folder's error when the
    // system names none.
    static std::filesystem::path modelsRoot();
    // The models' folder under the root.
    static std::filesystem::path modelFolder();

    // Downloads unless both bundles are complete in the model folder (with
    // `force`, the folder is removed first) and returns the folder.
    static std::filesystem::path download(bool force = false, const DownloadProgressHandler& progressHandler = {});
    static FsmnVadModels downloadAndLoad(const DownloadProgressHandler& progressHandler = {});
    // Loads both models from a folder, compiling a package when no compiled
    // bundle is there. ASRError(processingFailed) when a model is missing.
    static FsmnVadModels load(const std::filesystem::path& from);
    // Both compiled bundles are complete in the folder.
    static bool modelsExist(const std::filesystem::path& at);
};

} // namespace korvane
