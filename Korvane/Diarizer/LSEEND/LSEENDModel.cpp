/*
 * Gets a compiled bundle into the cache, loads it with the geometry from its metadata, and runs
 * predictions on it. Loading tries the cached copy first and, if that fails in a way the cache may
 * explain, purges it and goes through fetch and load once more. predict() lets CoreML write into
 * the arrays owned by the input and then copies the rows past the warm-up into a packed vector.
 * The caller must therefore keep one input per stream and predict its chunks in order.
 */
#include "Korvane/Diarizer/LSEEND/LSEENDModel.h"

#include "Korvane/Diarizer/LSEEND/LSEENDError.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelCache.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelHubSupport.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <exception>
#include <set>

namespace korvane {

namespace fs = std::filesystem;
using namespace platform::coreml;

namespace {

// An exception_ptr can't be inspected directly, so it is rethrown and caught here; something not
// derived from std::exception gets a fixed text.
std::string descriptionOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

const AppLogger& LSEENDModel::logger() {
    static const AppLogger logger("LS-EEND Model");
    return logger;
}

LSEENDModel::LSEENDModel(const fs::path& modelURL, MLComputeUnits computeUnits) {
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    model_ = std::make_shared<const MLModel>(modelURL, configuration);
    const auto& creatorDefined = model_->modelDescription().creatorDefinedMetadata;
    // Without creator metadata the iterator is a default-constructed one, which must not be
    // compared with end(). The test below checks the metadata first and short-circuits.
    const auto config = creatorDefined ? creatorDefined->find("config") : decltype(creatorDefined->end()){};
    if (!creatorDefined || config == creatorDefined->end())
        throw LSEENDError::initializationFailed("No `config` found in model metadata");
    // Malformed JSON or a missing field throws JsonDecodingError from here, not LSEENDError.
    metadata_ = LSEENDMetadata::decode(config->second);
}

// Both passes use the same ensureCached() step, so a complete cached bundle is loaded without a
// download.
std::shared_ptr<LSEENDModel>
LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                 const std::optional<fs::path>& cacheDirectory, MLComputeUnits computeUnits,
                                 const DownloadProgressHandler&, std::stop_token stopToken) {
    const fs::path base = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    fs::create_directories(base);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path repoFolder = base / std::string(folderName(repo));
    const std::string bundleName = ModelNames::LSEEND::fileName(variant, stepSize);
    const std::optional<std::string_view> repoSubPath = subPath(repo);
    // Relative to the repository folder. The completeness check, the download and the purge all
    // take this one path, which keeps them on the same bundle.
    const std::string relativePath = repoSubPath ? std::string(*repoSubPath) + "/" + bundleName : bundleName;
    const fs::path modelURL = repoFolder / relativePath;

    // A bundle counts as cached only when complete: a folder left behind by
    // an interrupted fetch (no compiled data, a ".partial" file) is fetched
    // again rather than loaded.
    const auto ensureCached = [&] {
        if (ModelCache::incompleteFiles(repoFolder, {relativePath}).empty()) return;
        logger().info("Models not found in cache at " + modelURL.string() + "; downloading " + relativePath + "\u2026");
        ModelHub::downloadSubdirectory(repo, relativePath, repoFolder, DownloadConfig::defaultConfig, {}, {},
                                       std::nullopt, stopToken);
        // A download that returns normally may still not have produced the expected folder, so its
        // presence is checked before loading.
        if (!fs::exists(modelURL))
            throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " +
                                                    modelURL.string() + ". " + "Expected HF path: " + bundleName);
    };

    ensureCached();
    try {
        return std::make_shared<LSEENDModel>(modelURL, computeUnits);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // Only the cached bundle is replaced, and never offline, on
        // cancellation or for a transient network failure.
        if (modelhub_support::keepsCacheAfterFailure(failure, descriptionOf(failure), [] { return false; })) throw;
        logger().warning("First load failed: " + descriptionOf(failure));
        // Removing the bundle is what makes the next ensureCached() find it incomplete and fetch
        // it again.
        ModelCache::purgeCorruptedFiles({relativePath}, repoFolder);
    }
    ensureCached();
    // Outside the try block, so a second failure goes to the caller and there is no further round.
    return std::make_shared<LSEENDModel>(modelURL, computeUnits);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
    const std::lock_guard guard(lock_);
    // Results are read from the input's own arrays afterwards. By then the recurrent state has
    // moved on, even if the code below returns nothing or throws.
    model_->prediction(input, input.predictionOptions());
    const std::int64_t frames = metadata_.chunkSize - input.warmupFrames;
    const std::int64_t speakers = metadata_.maxSpeakers;
    // A chunk made up wholly of warm-up yields no rows. It still has to be predicted, because it
    // advances the state.
    if (frames < 1 || speakers < 1) return {};
    const MLMultiArray& probs = *input.outputProbs();
    const auto& strides = probs.strides();
    // Rows are copied below as consecutive floats, which holds only if neighbouring speakers are
    // one element apart.
    if (strides.empty() || strides.back() != 1) {
        std::string list = "[";
        for (std::size_t i = 0; i < strides.size(); ++i) list += (i ? ", " : "") + std::to_string(strides[i]);
        throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " + list +
                                           "].");
    }
    // Rows may be padded, so the distance between them comes from the strides and not from the
    // speaker count. With 10 speakers, a row stride of 16, chunkSize 10 and a warm-up of 9, one
    // row is returned, read from offset 9 * 16 = 144.
    const std::int64_t rowStride = strides.size() > 1 ? strides[1] : speakers;
    const auto* source = static_cast<const float*>(probs.dataPointer());
    std::vector<float> result(static_cast<std::size_t>(frames * speakers));
    for (std::int64_t row = 0; row < frames; ++row) {
        const float* from = source + (input.warmupFrames + row) * rowStride;
        std::copy(from, from + speakers, result.begin() + row * speakers);
    }
    return result;
}

} // namespace korvane
