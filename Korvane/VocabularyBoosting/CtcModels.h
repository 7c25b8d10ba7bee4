#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/VocabularyBoosting/CtcModelVariant.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace korvane {

// The acoustic side of vocabulary boosting: the mel front end, the encoder
// with its CTC head and the vocabulary naming the head's tokens. Immutable;
// copies share the two models.
class CtcModels {
public:
    using Vocabulary = std::map<std::int64_t, std::string>;
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    CtcModels(Model melSpectrogram, Model encoder, platform::coreml::MLModelConfiguration configuration,
              Vocabulary vocabulary, CtcModelVariant variant, std::optional<std::filesystem::path> directory);

    const Model& melSpectrogram() const { return melSpectrogram_; }
    const Model& encoder() const { return encoder_; }
    const platform::coreml::MLModelConfiguration& configuration() const { return configuration_; }
    const Vocabulary& vocabulary() const { return vocabulary_; }
    CtcModelVariant variant() const { return variant_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }

    // Through the model hub, which completes missing files in the folder of
    // the variant's name beside `folder`; "vocab.json" is read from `folder`.
    static CtcModels load(const std::filesystem::path& folder, CtcModelVariant variant = CtcModelVariant::ctc110m,
                          const DownloadProgressHandler& progressHandler = {});
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& folder = std::nullopt,
                                     CtcModelVariant variant = CtcModelVariant::ctc110m,
                                     const DownloadProgressHandler& progressHandler = {});
    // Puts the set on disk and keeps nothing loaded; `force` removes the
    // folder first.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& folder = std::nullopt,
                                          CtcModelVariant variant = CtcModelVariant::ctc110m, bool force = false,
                                          const DownloadProgressHandler& progressHandler = {});
    // From disk only: no hub, no download.
    static CtcModels loadDirect(const std::filesystem::path& folder,
                                CtcModelVariant variant = CtcModelVariant::ctc110m);
    // Both bundles and "vocab.json" exist; nothing is checked beyond that.
    static bool modelsExist(const std::filesystem::path& folder);
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    static platform::coreml::MLModelConfiguration defaultConfiguration();
    static platform::coreml::MLModelConfiguration melSpectrogramConfiguration();

private:
    static Vocabulary loadVocabulary(const std::filesystem::path& folder);
    static DownloadProgressHandler scaledProgressHandler(const DownloadProgressHandler& handler, int step, int count);

    Model melSpectrogram_;
    Model encoder_;
    platform::coreml::MLModelConfiguration configuration_;
    Vocabulary vocabulary_;
    CtcModelVariant variant_;
    std::optional<std::filesystem::path> directory_;
};

} // namespace korvane
