#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Morrant/MorrantVariant.h"
#include "platform/coreml/MLComputeUnits.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::coreml {
class MLModel;
}

namespace korvane {

// The compiled models of one Morrant variant: the encoder, loaded with the
// store, and one synthesizer model per frame bucket, loaded the first time
// a chunk needs it and kept until `unload()`. Operations run one at a time
// under the store's lock, loading included, so a bucket asked for twice at
// once is loaded once. Models are handed out shared.
class MorrantModelStore {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    struct BucketModel {
        Model model;
        int bucket = 0;
    };

    // No I/O.
    MorrantModelStore(MorrantVariant variant, std::optional<std::filesystem::path> directory,
                      platform::coreml::MLComputeUnits computeUnits);
    ~MorrantModelStore();
    MorrantModelStore(const MorrantModelStore&) = delete;
    MorrantModelStore& operator=(const MorrantModelStore&) = delete;

    // Returns at once while the encoder is loaded. Otherwise makes sure the
    // repository is on disk (MorrantResourceDownloader), records its folder
    // and loads the encoder. Throws the downloader's errors,
    // modelFileNotFound or corruptedModel; a failure keeps what was loaded
    // before.
    void loadIfNeeded();

    // notInitialized before `loadIfNeeded()` and after `unload()`.
    Model encoder() const;

    // The model of the smallest bucket that holds `forFrames`, loaded on
    // first need. durationOverflow above the largest bucket (checked first),
    // notInitialized while the repository folder is unknown, and the load's
    // errors, after which nothing is recorded for the bucket.
    BucketModel synthesizer(std::int64_t forFrames);

    // Forgets the encoder and every bucket; the repository folder stays
    // known, so buckets load again on demand.
    void unload();

    // The smallest of 256, 384, 512, 640, 768, 896, 1024 and 2048 not below
    // `frames`; durationOverflow(frames, 2048) above.
    static int bucketFor(std::int64_t frames);

    MorrantVariant variant() const { return variant_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    platform::coreml::MLComputeUnits computeUnits() const { return computeUnits_; }
    std::optional<std::filesystem::path> repoDirectory() const;

private:
    Model loadModel(const std::filesystem::path& repoDir, const std::string& fileName) const;

    AppLogger logger_;
    const MorrantVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    Model encoderModel_;
    std::map<int, Model> bucketModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

} // namespace korvane
