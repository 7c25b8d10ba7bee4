#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::coreml {
class MLModel;
}

namespace korvane {

// The compiled models of the StyleTTS2 family for one models folder: eight
// default stage models loaded together, and BERT and diffusion-sampler
// models per token-length bucket loaded on first need and kept until
// `unload()`. Safe from several threads: the state is guarded by one lock
// that is never held across a download or a model load, so lookups go on
// while a bucket is fetched.
class StyleTTS2ModelStore {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    // Where the store gets its files; the resource downloader unless a
    // caller hands in others.
    struct Downloads {
        std::function<std::filesystem::path(const std::optional<std::filesystem::path>&)> ensureDefaultModels;
        std::function<void(int, const std::filesystem::path&)> ensureBucket;
        static Downloads resourceDownloader();
    };

    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits,
                        Downloads downloads = Downloads::resourceDownloader());
    ~StyleTTS2ModelStore();
    StyleTTS2ModelStore(const StyleTTS2ModelStore&) = delete;
    StyleTTS2ModelStore& operator=(const StyleTTS2ModelStore&) = delete;

    // Fetches the default models when missing and loads all eight, unless
    // the text encoder is already loaded. A failure stores none of them, so
    // the store is never half loaded and the next call starts over.
    void loadIfNeeded();

    // The loaded default models; StyleTTS2Error::notInitialized when absent.
    Model textEncoder() const;
    Model bert() const;
    Model refEncoder() const;
    Model fusedDiffusionSampler() const;
    Model durationPredictor() const;
    Model fusedF0nHarSource() const;
    Model decoderPre() const;
    Model decoderUpsample() const;

    // Up to 57 tokens the default model; above, the model of the smallest
    // bucket that holds the count, fetched and loaded on first need.
    Model bertModel(int forTokenCount);
    Model samplerModel(int forTokenCount);

    // The smallest of 64, 128 and 256 not below `count`, else
    // StyleTTS2Error::noBucketAvailable.
    static int resolveBucket(int count);

    // The folder the models came from; kept by `unload()`.
    std::filesystem::path repoDir() const;
    // Forgets every model.
    void unload();

    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    platform::coreml::MLComputeUnits computeUnits() const { return computeUnits_; }

private:
    struct Defaults {
        Model textEncoder, bert, refEncoder, fusedDiffusionSampler, durationPredictor, fusedF0nHarSource, decoderPre,
            decoderUpsample;
    };
    enum class BucketKind { bert, sampler };

    Model bucketModel(BucketKind kind, int tokenCount);
    Model loadedDefault(Model Defaults::*member) const;
    // The stage's wish, unless the caller asked for the CPU alone.
    platform::coreml::MLComputeUnits preferred(platform::coreml::MLComputeUnits units) const;
    Model loadBundle(const std::filesystem::path& folder, std::string_view fileName,
                     platform::coreml::MLComputeUnits units) const;

    AppLogger logger_;
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const Downloads downloads_;

    mutable std::mutex mutex_;
    Defaults defaults_;
    std::map<int, Model> bucketBertModels_;
    std::map<int, Model> bucketSamplerModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

} // namespace korvane
