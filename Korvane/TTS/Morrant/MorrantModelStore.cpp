/*
 * Loads models on demand and keeps them by frame bucket. A request for a frame count is first
 * rounded up to a bucket, then answered from the map or by loading that bucket's file from the
 * recorded repository folder. That folder is set by loadIfNeeded(), so it has to run before the
 * first bucket is asked for.
 */
#include "Korvane/TTS/Morrant/MorrantModelStore.h"

#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/Morrant/MorrantConstants.h"
#include "Korvane/TTS/Morrant/MorrantError.h"
#include "Korvane/TTS/Morrant/MorrantResourceDownloader.h"
#include "platform/coreml/MLModel.h"

#include <exception>

namespace korvane {

namespace fs = std::filesystem;
namespace names = ModelNames::Morrant;

MorrantModelStore::MorrantModelStore(MorrantVariant variant, std::optional<fs::path> directory,
                                     platform::coreml::MLComputeUnits computeUnits)
    : logger_("MorrantModelStore"), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

MorrantModelStore::~MorrantModelStore() = default;

void MorrantModelStore::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    if (encoderModel_) return;
    const fs::path repoDir = MorrantResourceDownloader::ensureModels(variant_, directory_);
    // Recorded before the encoder loads, so it stays known if that load throws. encoderModel_ is
    // then still null and the next call tries again.
    repoDirectory_ = repoDir;
    encoderModel_ = loadModel(repoDir, std::string(names::encoderFile));
    logger_.info("Morrant " + std::string(MorrantVariants::rawValue(variant_)) + " encoder loaded from " +
                 repoDir.string());
}

MorrantModelStore::Model MorrantModelStore::encoder() const {
    std::lock_guard lock(mutex_);
    if (!encoderModel_) throw MorrantError::notInitialized();
    return encoderModel_;
}

int MorrantModelStore::bucketFor(std::int64_t frames) {
    // Relies on the buckets being in ascending order, so the first fit is the smallest: 300 frames
    // give 384, 2048 give 2048, and 2049 throw. Zero or less gives 256.
    for (int bucket : MorrantConstants::frameBuckets)
        if (bucket >= frames) return bucket;
    throw MorrantError::durationOverflow(frames, MorrantConstants::maxFrames);
}

MorrantModelStore::BucketModel MorrantModelStore::synthesizer(std::int64_t forFrames) {
    const int bucket = bucketFor(forFrames);
    std::lock_guard lock(mutex_);
    // Keyed by bucket, not by frames: requests for 520 and 600 frames share the 640 model.
    if (const auto found = bucketModels_.find(bucket); found != bucketModels_.end()) return {found->second, bucket};
    if (!repoDirectory_) throw MorrantError::notInitialized();
    Model model = loadModel(*repoDirectory_, names::synthesizerFile(bucket));
    // Reached only when the load succeeded, so a failed bucket is tried again on the next request.
    bucketModels_[bucket] = model;
    logger_.info("Morrant " + std::string(MorrantVariants::rawValue(variant_)) + " synthesizer bucket f" +
                 std::to_string(bucket) + " loaded");
    return {std::move(model), bucket};
}

void MorrantModelStore::unload() {
    std::lock_guard lock(mutex_);
    // Drops only the store's references; a model handed out earlier lives until its last holder
    // lets go.
    encoderModel_.reset();
    bucketModels_.clear();
}

std::optional<fs::path> MorrantModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

// Callers already hold mutex_, which is not recursive, so this must not lock it.
MorrantModelStore::Model MorrantModelStore::loadModel(const fs::path& repoDir, const std::string& fileName) const {
    const fs::path bundle = repoDir / fileName;
    std::error_code error;
    // The link itself is examined, not its target, so a dangling link passes here and is left to
    // the load below. Another file-system error, such as denied access, is also reported as
    // modelFileNotFound.
    if (fs::symlink_status(bundle, error).type() == fs::file_type::not_found || error)
        throw MorrantError::modelFileNotFound(fileName);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    try {
        return std::make_shared<const platform::coreml::MLModel>(bundle, configuration);
    } catch (...) {
        throw MorrantError::corruptedModel(fileName, MorrantError::debugText(std::current_exception()));
    }
}

} // namespace korvane
