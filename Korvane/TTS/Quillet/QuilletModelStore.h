#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Quillet/QuilletVariant.h"
#include "Korvane/TTS/Quillet/QuilletVersion.h"
#include "platform/coreml/MLComputeUnits.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace platform::coreml {
class MLModel;
} // namespace platform::coreml

namespace korvane {

class RaruraVavVocab;

// The Quillet text model, acoustic model and phoneme vocabulary of one
// version and precision, loaded with the caller's compute units. Units that
// include the GPU are refused when a load is due (the models' LSTMs abort
// there), before any file is touched. A missing file brings the whole
// repository folder from the model hub first; the test and the download run
// under the folder's lock, so overlapping loads fetch it once. Operations run
// one at a time under the store's lock; models are handed out shared.
class QuilletModelStore {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    struct Models {
        Model text;
        Model acoustic;
    };

    // No I/O.
    QuilletModelStore(QuilletVersion version, QuilletVariant variant, std::optional<std::filesystem::path> directory,
                      platform::coreml::MLComputeUnits computeUnits);
    ~QuilletModelStore();
    QuilletModelStore(const QuilletModelStore&) = delete;
    QuilletModelStore& operator=(const QuilletModelStore&) = delete;

    // Category "QuilletModelStore".
    static const AppLogger& logger();

    QuilletVersion version() const { return version_; }
    QuilletVariant variant() const { return variant_; }
    // The models root the caller gave, if any.
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    platform::coreml::MLComputeUnits computeUnits() const { return computeUnits_; }

    // Returns at once when both models and the vocabulary are loaded.
    // Otherwise checks the compute units (unsupportedComputeUnits), makes
    // sure the repository folder holds the three files (downloadFailed),
    // then loads the text model and the acoustic model, keeping each as it
    // loads (modelFileNotFound with the bundle's name, corruptedModel), and
    // the vocabulary (modelFileNotFound "vocab.json: <reason>"). A stop
    // request ends a wait for the folder or a download with
    // CancellationError.
    void loadIfNeeded(std::stop_token stopToken = {});

    // Both models; notInitialized unless both are loaded.
    Models models() const;
    // notInitialized unless loaded.
    std::shared_ptr<const RaruraVavVocab> vocabulary() const;
    // Whether both models are loaded; the vocabulary is not looked at.
    bool hasModels() const;
    // Drops both models and the vocabulary; the next load reads them again.
    void unload();

    // `<root>/<repository folder of version and variant>`.
    static std::filesystem::path repositoryFolder(const std::filesystem::path& root, QuilletVersion version,
                                                  QuilletVariant variant);

private:
    std::filesystem::path ensureModels(const std::stop_token& stopToken) const;
    static std::filesystem::path defaultCacheRoot();
    Model loadModel(const std::filesystem::path& repoDir, const std::string& fileName) const;
    std::string label() const;

    const QuilletVersion version_;
    const QuilletVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    Model textModel_;
    Model acousticModel_;
    std::shared_ptr<const RaruraVavVocab> vocab_;
};

} // namespace korvane
