#pragma once

#include "Korvane/ASR/SenseVoice/SenseVoiceEncoderPrecision.h"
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

// The SenseVoice-Small model set: waveform preprocessor, encoder of one
// precision and the token vocabulary. Copies share the loaded models.
struct SenseVoiceModels {
    std::shared_ptr<const platform::coreml::MLModel> preprocessor;
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    std::map<std::int64_t, std::string> vocabulary;

    // Category "SenseVoiceModels".
    static const AppLogger& logger();

    // "<application support>/Korvane/Models"; the folder's error when the
    // system names none.
    static std::filesystem::path modelsRoot();
    // "sensevoice-small" under the root.
    static std::filesystem::path modelFolder();
    // The preprocessor, the precision's encoder and "vocab.json".
    static std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision);

    static bool modelsExist(const std::filesystem::path& at, SenseVoiceEncoderPrecision precision);
    // Fetches the repository into the model folder unless the precision's
    // files are complete there (with `force` the folder goes first) and
    // returns the folder; hub errors are passed on.
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                          bool force = false, const DownloadProgressHandler& progressHandler = {});
    // The two bundles (a package is compiled when no compiled bundle is
    // there; the preprocessor on the CPU, the fp32 encoder on all compute
    // units, the others on CPU and Neural Engine) and the vocabulary.
    // ASRError(processingFailed) for a missing bundle or a vocabulary of
    // neither form; loading and file errors are passed on.
    static SenseVoiceModels load(const std::filesystem::path& from,
                                 SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16);
    // Fetches what is missing and loads, with the hub's recovery: a load the
    // cache may be to blame for is retried once after a fresh download.
    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
                                            const DownloadProgressHandler& progressHandler = {});
};

} // namespace korvane
