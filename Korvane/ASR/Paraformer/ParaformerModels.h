#pragma once

#include "Korvane/ASR/Paraformer/ParaformerPrecision.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLModel.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace korvane {

// The Mandarin Paraformer model set: waveform preprocessor, encoder, CIF
// weight predictor and decoder, with the token vocabulary. Copies share the
// loaded models.
struct ParaformerModels {
    std::shared_ptr<const platform::coreml::MLModel> preprocessor;
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    std::shared_ptr<const platform::coreml::MLModel> cifAlphas;
    std::shared_ptr<const platform::coreml::MLModel> decoder;
    std::map<std::int64_t, std::string> vocabulary;

    // Category "ParaformerModels".
    static const AppLogger& logger();

    // "<application support>/Korvane/Models"; the folder's error when the
    // system names none.
    static std::filesystem::path modelsRoot();
    // "paraformer-large-zh" under the root.
    static std::filesystem::path modelFolder();
    // The four bundles of the precision and "vocab.json".
    static std::set<std::string> requiredFiles(ParaformerPrecision precision);

    static bool modelsExist(const std::filesystem::path& at, ParaformerPrecision precision);
    // Fetches the repository into the model folder unless the precision's
    // files are complete there (with `force` the folder goes first) and
    // returns the folder; hub errors are passed on.
    static std::filesystem::path download(ParaformerPrecision precision = ParaformerPrecision::fp16, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {});
    // The four bundles (a package is compiled when no compiled bundle is
    // there; the preprocessor on the CPU, the others on CPU and Neural
    // Engine) and the vocabulary. ASRError(processingFailed) for a missing
    // bundle or a vocabulary of neither form; loading and file errors are
    // passed on.
    static ParaformerModels load(const std::filesystem::path& from,
                                 ParaformerPrecision precision = ParaformerPrecision::fp16);
    // Fetches what is missing and loads, with the hub's recovery: a load the
    // cache may be to blame for is retried once after a fresh download.
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision = ParaformerPrecision::fp16,
                                            const DownloadProgressHandler& progressHandler = {});
};

} // namespace korvane
