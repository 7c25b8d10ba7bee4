#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Everything the offline diarization pipeline needs from disk: its four
// models and the PLDA psi vector. Never changes once built; copies share the
// models.
struct OfflineDiarizerModels {
    std::shared_ptr<const platform::coreml::MLModel> segmentationModel;
    // Always loaded for the CPU only.
    std::shared_ptr<const platform::coreml::MLModel> fbankModel;
    std::shared_ptr<const platform::coreml::MLModel> embeddingModel;
    std::shared_ptr<const platform::coreml::MLModel> pldaRhoModel;
    std::vector<double> pldaPsi;
    // Seconds from the start of loading to the end of reading the PLDA file,
    // downloads included.
    double compilationDuration = 0.0;

    // "Korvane/Models" in the user's application-support folder.
    static std::filesystem::path defaultModelsDirectory();

    // Loads the set from the models root `from` (the folder holding
    // "speaker-diarization"), fetching what is missing. Only the compute
    // units of `configuration` are read (`all` when absent); FBANK always
    // runs on the CPU.
    static OfflineDiarizerModels
    load(const std::optional<std::filesystem::path>& from = std::nullopt,
         const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
         const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stopToken = {});

    // The model stored under `fileName` in a hub result, or `modelNotLoaded`
    // carrying `name` when the result lacks it.
    static std::shared_ptr<const platform::coreml::MLModel>
    requireModel(const ModelHub::LoadedModels& loaded, std::string_view fileName, std::string_view name);

    // The PLDA psi vector of a models root.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path& root);

    // The bytes of base64 text, skipping characters outside the standard
    // alphabet (line breaks, padding); nothing when the text is not base64.
    static std::optional<std::string> decodeBase64(std::string_view text);
};

} // namespace korvane
