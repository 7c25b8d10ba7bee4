#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLModel.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Everything the transcribe-lite recognizer runs on: the encoder and CTC
// head, the token pieces (index = id) and the two tables of the mel front
// end. After a load the vocabulary holds 23862 pieces, the window 400 values
// and the filter bank 128 rows of 257. Copies share the loaded models.
struct NemotronTranscribeLiteModels {
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    std::shared_ptr<const platform::coreml::MLModel> ctcHead;
    std::vector<std::string> vocabulary;
    std::vector<float> melWindow;
    std::vector<float> melFilterbank;

    // Category "NemotronTranscribeLiteModels".
    static const AppLogger& logger();

    // "<application support>/Korvane/Models"; the folder's error when the
    // system names none.
    static std::filesystem::path modelsRootDirectory();
    // "nemotron-3.5-transcribe-lite" under the root.
    static std::filesystem::path modelFolder();

    // Fetches what is missing into the model folder and loads it, with the
    // hub's recovery: a load the cache may be to blame for is retried once
    // after a fresh download. ASRError(unsupportedPlatform) before any disk
    // access when the ML runtime lacks the iOS 18 operation set.
    static NemotronTranscribeLiteModels
    downloadAndLoad(platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all,
                    const DownloadProgressHandler& progressHandler = {});
    // The five files of `from`; a model present only as a package is
    // compiled first. ASRError(processingFailed) for a missing model, a
    // malformed or mis-sized table or vocabulary (table sizes are checked
    // first); file, JSON, compile and load errors are passed on.
    static NemotronTranscribeLiteModels
    load(const std::filesystem::path& from,
         platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all);

    // The pieces of a JSON array of strings.
    static std::vector<std::string> loadVocabulary(const std::filesystem::path& file);
    // Little-endian 32-bit floats without a header.
    static std::vector<float> loadFloats(const std::filesystem::path& file);
};

} // namespace korvane
