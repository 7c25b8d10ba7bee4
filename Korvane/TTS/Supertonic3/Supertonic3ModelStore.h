#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Config.h"
#include "Korvane/TTS/Supertonic3/Supertonic3VectorEstimator.h"
#include "platform/coreml/MLComputeUnits.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace platform::coreml {
class MLModel;
struct MLModelConfiguration;
} // namespace platform::coreml

namespace korvane {

// The four Core ML models of Supertonic3 and the configuration of
// "tts.json". The first load fetches the files of the chosen estimator form
// when needed and loads the text encoder, duration predictor and vocoder
// with the requested compute units, and a dynamic vector estimator with its
// own (the quantised ones on the CPU and GPU, the half-precision one as
// requested; everything on the CPU when that was requested). Neural Engine
// buckets of 128, 256 and 512 frames are loaded on first need and kept until
// `unload()`. Operations run one at a time under the store's lock; models
// are handed out shared.
class Supertonic3ModelStore {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    // The estimator to run and the latent length to pad to.
    struct VectorEstimatorChoice {
        Model model;
        std::int64_t paddedLength = 0;
    };

    // No I/O; the built-in configuration until loading reads the file.
    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator);
    ~Supertonic3ModelStore();
    Supertonic3ModelStore(const Supertonic3ModelStore&) = delete;
    Supertonic3ModelStore& operator=(const Supertonic3ModelStore&) = delete;

    // Category "Supertonic3ModelStore".
    static const AppLogger& logger();

    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    platform::coreml::MLComputeUnits computeUnits() const { return computeUnits_; }
    const Supertonic3VectorEstimator& vectorEstimatorOption() const { return veOption_; }

    // Returns at once when loaded. Otherwise makes sure the files are cached
    // (Supertonic3ResourceDownloader), reads "tts.json" (missing: built-in
    // values; unreadable or invalid: built-in values and a warning) and loads
    // the fixed models. What one call loads is taken over only when all of
    // it loaded, so a failure leaves the store as it was and the next call
    // tries again. Throws the downloader's errors, modelFileNotFound with
    // the bundle's repository path, or corruptedModel.
    void loadIfNeeded(std::stop_token stopToken = {});

    // The loaded model; notInitialized before loading and after `unload()`.
    Model textEncoder() const;
    Model durationPredictor() const;
    Model vocoder() const;

    // Dynamic forms: the loaded estimator and the length itself. Bucketed:
    // the model of the smallest bucket that holds the length (loaded on first
    // need), with the bucket as padded length; above 512 frames
    // inferenceFailed at "vector_estimator". notInitialized when the model
    // is not loaded, or the bucket's model is needed before the repository
    // folder is known.
    VectorEstimatorChoice vectorEstimator(std::int64_t forLatentLength);

    // The repository folder and its "unicode_indexer.json"; notInitialized
    // until a load has found the folder.
    std::filesystem::path repoDir() const;
    std::filesystem::path unicodeIndexerURL() const;

    // Releases every model, buckets included; folder and configuration stay.
    void unload();

    Supertonic3Config config() const;

    // The smallest of the ANE buckets that holds the length; inferenceFailed
    // at "vector_estimator" above the largest.
    static int bucketFor(std::int64_t latentLength);
    // Loads `<repoDir>/<fileName>` and logs "Loaded <fileName>";
    // modelFileNotFound when nothing is there, corruptedModel when it does
    // not load.
    static Model loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                           const platform::coreml::MLModelConfiguration& configuration);

private:
    platform::coreml::MLComputeUnits dynamicEstimatorUnits() const;
    platform::coreml::MLComputeUnits bucketUnits() const;

    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator veOption_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    Model textEncoderModel_;
    Model durationPredictorModel_;
    Model vocoderModel_;
    Model vectorEstimatorModel_;
    std::map<int, Model> bucketModels_;
    Supertonic3Config config_;
};

} // namespace korvane
