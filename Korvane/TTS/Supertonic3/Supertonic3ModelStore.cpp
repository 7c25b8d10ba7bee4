/*
 * Loads the Core ML models of one repository folder and hands them out as shared pointers.
 * `loadIfNeeded` comes first: it finds the folder, reads the configuration and loads the fixed
 * models into locals before storing them, while estimator buckets join a cache when a length first
 * asks for them. One mutex covers all of this, including the fetching and loading, so the getters
 * wait for a load in progress. Unloading drops the store's own references, and a model still held
 * by a caller lives on until that caller lets go.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3ModelStore.h"

#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/Shared/DecimalText.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "Korvane/TTS/Supertonic3/Supertonic3ResourceDownloader.h"
#include "platform/coreml/MLModel.h"

#include <chrono>

namespace korvane {

namespace fs = std::filesystem;
namespace names = ModelNames::Supertonic3;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

MLModelConfiguration configurationFor(MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

} // namespace

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator),
      config_(Supertonic3Config::defaults) {}

Supertonic3ModelStore::~Supertonic3ModelStore() = default;

const AppLogger& Supertonic3ModelStore::logger() {
    static const AppLogger instance("Supertonic3ModelStore");
    return instance;
}

// Only the half-precision dynamic form follows the request as it is; with any other, a request for
// cpuAndNeuralEngine becomes cpuAndGPU.
MLComputeUnits Supertonic3ModelStore::dynamicEstimatorUnits() const {
    if (veOption_.kind() == Supertonic3VectorEstimator::Kind::fp16Dynamic) return computeUnits_;
    return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndGPU;
}

// Overrides a request for cpuAndGPU as well: only cpuOnly keeps buckets off the Neural Engine.
MLComputeUnits Supertonic3ModelStore::bucketUnits() const {
    return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
}

void Supertonic3ModelStore::loadIfNeeded(std::stop_token stopToken) {
    std::lock_guard guard(mutex_);
    // The text encoder stands for the whole set, because it is stored and released together with
    // the other fixed models.
    if (textEncoderModel_) return;
    const fs::path repoDir =
        Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant(), {}, std::move(stopToken));

    Supertonic3Config config = Supertonic3Config::defaults;
    const fs::path configFile = repoDir / std::string(names::configFile);
    std::error_code missing;
    // Given an error code, `exists` answers false instead of throwing, so a file that cannot be
    // examined counts as missing and brings no warning.
    if (fs::exists(configFile, missing)) {
        try {
            config = Supertonic3Config::load(configFile);
        } catch (const std::exception& error) {
            logger().warning(std::string("Failed to decode tts.json (") + error.what() +
                             "); using compile-time defaults");
        }
    }

    logger().info("Loading Supertonic-3 CoreML models from " + repoDir.string() + "\u2026");
    // Started after the files are in place, so the logged seconds leave out any download.
    const auto start = std::chrono::steady_clock::now();
    const auto requested = configurationFor(computeUnits_);
    // Nothing is stored until everything loaded: a store is never half
    // loaded, and a failed load is tried again on the next call.
    Model textEncoder = loadModel(repoDir, std::string(names::textEncoderFile), requested);
    Model durationPredictor = loadModel(repoDir, std::string(names::durationPredictorFile), requested);
    Model vocoder = loadModel(repoDir, std::string(names::vocoderFile), requested);
    Model vectorEstimator;
    // Without a dynamic file the pointer stays empty; the bucketed path in `vectorEstimator` does
    // not read it.
    if (const auto file = veOption_.dynamicModelFile())
        vectorEstimator = loadModel(repoDir, *file, configurationFor(dynamicEstimatorUnits()));

    repoDirectory_ = repoDir;
    config_ = config;
    textEncoderModel_ = std::move(textEncoder);
    durationPredictorModel_ = std::move(durationPredictor);
    vocoderModel_ = std::move(vocoder);
    vectorEstimatorModel_ = std::move(vectorEstimator);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Supertonic-3 models loaded in " + formatted("%.2f", seconds) + "s");
}

namespace {

// Called with the lock held; the returned copy is made before the caller's guard releases it, so
// `unload()` cannot slip in between.
Supertonic3ModelStore::Model loadedOrRefused(const Supertonic3ModelStore::Model& model) {
    if (!model) throw Supertonic3Error::notInitialized();
    return model;
}

} // namespace

Supertonic3ModelStore::Model Supertonic3ModelStore::textEncoder() const {
    std::lock_guard guard(mutex_);
    return loadedOrRefused(textEncoderModel_);
}

Supertonic3ModelStore::Model Supertonic3ModelStore::durationPredictor() const {
    std::lock_guard guard(mutex_);
    return loadedOrRefused(durationPredictorModel_);
}

Supertonic3ModelStore::Model Supertonic3ModelStore::vocoder() const {
    std::lock_guard guard(mutex_);
    return loadedOrRefused(vocoderModel_);
}

int Supertonic3ModelStore::bucketFor(std::int64_t latentLength) {
    // Relies on the buckets being in ascending order: length 128 takes 128, 129 takes 256 and 513
    // falls through to the error.
    for (int bucket : names::aneBuckets)
        if (bucket >= latentLength) return bucket;
    throw Supertonic3Error::inferenceFailed(
        "vector_estimator", "latent length " + std::to_string(latentLength) + " exceeds largest ANE bucket " +
                                std::to_string(names::aneBuckets.back()) + "; use a dynamic VectorEstimator");
}

Supertonic3ModelStore::VectorEstimatorChoice Supertonic3ModelStore::vectorEstimator(std::int64_t forLatentLength) {
    std::lock_guard guard(mutex_);
    if (!veOption_.isBucketed()) return {loadedOrRefused(vectorEstimatorModel_), forLatentLength};
    // Chosen before the folder check, so a length above the largest bucket gives inferenceFailed
    // even on a store that has not loaded.
    const int bucket = bucketFor(forLatentLength);
    if (auto found = bucketModels_.find(bucket); found != bucketModels_.end()) return {found->second, bucket};
    // Only the folder is needed, and that outlives `unload()`, so a bucket can be loaded again
    // without another `loadIfNeeded`.
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    Model model = loadModel(*repoDirectory_, *veOption_.bucketModelFile(bucket), configurationFor(bucketUnits()));
    // Cached only after a successful load; the lock is held throughout, so a second request for
    // the same bucket waits and then finds it.
    bucketModels_[bucket] = model;
    return {std::move(model), bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard guard(mutex_);
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

fs::path Supertonic3ModelStore::unicodeIndexerURL() const {
    // `repoDir()` takes the lock itself; holding it here as well would deadlock, as the mutex is
    // not recursive.
    return repoDir() / std::string(names::unicodeIndexerFile);
}

void Supertonic3ModelStore::unload() {
    std::lock_guard guard(mutex_);
    // Emptying this pointer is also what makes the next `loadIfNeeded` load again.
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vocoderModel_.reset();
    vectorEstimatorModel_.reset();
    bucketModels_.clear();
}

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard guard(mutex_);
    return config_;
}

Supertonic3ModelStore::Model Supertonic3ModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                              const MLModelConfiguration& configuration) {
    const fs::path bundle = repoDir / fileName;
    std::error_code error;
    // Examines a link itself, not its target, so a dangling link gets past this check and is left
    // to the load below. An error of the query, such as a denied folder, is reported as not found.
    if (fs::symlink_status(bundle, error).type() == fs::file_type::not_found || error)
        throw Supertonic3Error::modelFileNotFound(fileName);
    Model model;
    try {
        model = std::make_shared<const MLModel>(bundle, configuration);
    } catch (const std::exception& failure) {
        throw Supertonic3Error::corruptedModel(fileName, failure.what());
    }
    logger().info("Loaded " + fileName);
    return model;
}

} // namespace korvane
