#pragma once

#include "Korvane/ModelHub/CanaryPrecision.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLModel.h"

#include <filesystem>
#include <memory>

namespace korvane {

class Tokenizer;

// The loaded Canary model set: preprocessor, encoder and decoder of one
// precision, projection, and the vocabulary. Copies share the loaded models.
struct CanaryModels {
    std::shared_ptr<const platform::coreml::MLModel> preprocessor;
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    std::shared_ptr<const platform::coreml::MLModel> decoder;
    std::shared_ptr<const platform::coreml::MLModel> projection;
    std::shared_ptr<const Tokenizer> tokenizer;

    // Category "CanaryModels".
    static const AppLogger& logger();

    // "canary-1b-v2" under "<application support>/Korvane/Models"; every
    // precision shares it.
    static std::filesystem::path modelFolder();

    // Every compiled bundle of the precision and "vocab.json" exist in the
    // folder (only existence is checked).
    static bool modelsExist(const std::filesystem::path& at, CanaryPrecision precision);
    // Fetches the precision's files into the model folder unless they are
    // all there (with `force` the folder is removed first) and returns the
    // folder; hub errors are passed on.
    static std::filesystem::path download(CanaryPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {});
    // The four models (a package is compiled when no compiled bundle is
    // there) and the vocabulary. ASRError(processingFailed) "Canary model not
    // found: <name>" for a model in neither form; loading, compiling and
    // vocabulary errors are passed on.
    static CanaryModels load(const std::filesystem::path& from, CanaryPrecision precision);
    static CanaryModels downloadAndLoad(CanaryPrecision precision, const DownloadProgressHandler& progressHandler = {});
};

} // namespace korvane
