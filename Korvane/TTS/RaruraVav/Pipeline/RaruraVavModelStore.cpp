#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"

#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavResourceDownloader.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/coreml/MLModel.h"

#include <chrono>
#include <cstdio>

namespace korvane {

namespace fs = std::filesystem;

namespace {

std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

RaruraVavModelStore::Downloads RaruraVavModelStore::Downloads::resourceDownloader() {
    return Downloads{
        [](RaruraVavVariant variant, const std::optional<fs::path>& directory) {
            return RaruraVavResourceDownloader::ensureModels(variant, directory);
        },
        [](const std::string& voice, const fs::path& repoDirectory, RaruraVavVariant variant) {
            return RaruraVavResourceDownloader::ensureVoicePack(voice, repoDirectory, variant);
        },
    };
}

RaruraVavModelStore::RaruraVavModelStore(std::optional<fs::path> directory, RaruraVavComputeUnits computeUnits,
                                         RaruraVavVariant variant, RaruraVavVersion version, Downloads downloads)
    : version_(version), directory_(std::move(directory)), computeUnits_(computeUnits), variant_(variant),
      downloads_(std::move(downloads)) {}

RaruraVavModelStore::~RaruraVavModelStore() = default;

bool RaruraVavModelStore::loadedLocked() const {
    return models_.size() == RaruraVavStages::allCases.size() && vocab_.has_value();
}

bool RaruraVavModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return loadedLocked();
}

void RaruraVavModelStore::loadIfNeeded() {
    std::unique_lock lock(mutex_);
    if (loadedLocked()) return;
    if (loadingTask_) {
        // Only waiting: the caller that started the load clears the handle.
        auto task = *loadingTask_;
        lock.unlock();
        task.get();
        return;
    }
    std::promise<void> promise;
    loadingTask_ = promise.get_future().share();
    auto task = *loadingTask_;
    loadCancelled_ = std::make_shared<std::atomic<bool>>(false);
    lock.unlock();
    try {
        if (version_ != RaruraVavVersion::legacy) throw RaruraVavError::modelNotLoaded("ANE-v3");
        loadLegacy();
        promise.set_value();
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
    lock.lock();
    loadingTask_.reset();
    lock.unlock();
    task.get();
}

void RaruraVavModelStore::loadLegacy() {
    std::shared_ptr<std::atomic<bool>> cancelled;
    {
        std::lock_guard lock(mutex_);
        cancelled = loadCancelled_;
    }
    const fs::path folder = downloads_.ensureModels(variant_, directory_);
    logger_.info("Loading 7 RaruraVav CoreML models from " + folder.string() + "...");
    const auto start = std::chrono::steady_clock::now();
    ModelMap loaded;
    for (RaruraVavStage stage : RaruraVavStages::allCases) {
        const std::string name(RaruraVavStages::bundleName(stage));
        const fs::path bundle = folder / name;
        std::error_code error;
        if (!fs::exists(bundle, error)) throw RaruraVavError::modelNotLoaded(name);
        platform::coreml::MLModelConfiguration configuration;
        configuration.computeUnits = stage == RaruraVavStage::albert       ? computeUnits_.albert
                                     : stage == RaruraVavStage::postAlbert ? computeUnits_.postAlbert
                                     : stage == RaruraVavStage::alignment  ? computeUnits_.alignment
                                     : stage == RaruraVavStage::prosody    ? computeUnits_.prosody
                                     : stage == RaruraVavStage::noise      ? computeUnits_.noise
                                     : stage == RaruraVavStage::vocoder    ? computeUnits_.vocoder
                                                                           : computeUnits_.tail;
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto stageStart = std::chrono::steady_clock::now();
        loaded[stage] = std::make_shared<platform::coreml::MLModel>(bundle, configuration);
        logger_.info("  loaded " + name + " in " + formatted("%.0f", secondsSince(stageStart) * 1000.0) + " ms");
    }
    logger_.info("All 7 RaruraVav models loaded in " + formatted("%.2f", secondsSince(start)) + "s");
    RaruraVavVocab vocab = RaruraVavVocab::load(folder / "vocab.json");
    logger_.info("Loaded vocab (" + std::to_string(vocab.map().size()) + " entries)");
    if (cancelled && cancelled->load()) throw CancellationError();
    {
        std::lock_guard lock(mutex_);
        models_ = std::move(loaded);
        vocab_ = std::move(vocab);
        repoDirectory_ = folder;
    }
    // The models stay stored when only the default voice fails.
    voicePack(std::string(RaruraVavVariants::defaultVoice(variant_)));
}

std::shared_ptr<platform::coreml::MLModel> RaruraVavModelStore::model(RaruraVavStage stage) const {
    std::lock_guard lock(mutex_);
    auto found = models_.find(stage);
    if (found == models_.end()) throw RaruraVavError::modelNotLoaded(std::string(RaruraVavStages::bundleName(stage)));
    return found->second;
}

RaruraVavVocab RaruraVavModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw RaruraVavError::modelNotLoaded("vocab.json");
    return *vocab_;
}

RaruraVavVoicePack RaruraVavModelStore::voicePack(const std::string& name) {
    fs::path repoDirectory;
    {
        std::lock_guard lock(mutex_);
        if (auto found = voicePacks_.find(name); found != voicePacks_.end()) return found->second;
        if (!repoDirectory_) throw RaruraVavError::modelNotLoaded("voice pack (repo not initialized)");
        repoDirectory = *repoDirectory_;
    }
    RaruraVavVoicePack pack = RaruraVavVoicePack::load(downloads_.ensureVoicePack(name, repoDirectory, variant_));
    {
        std::lock_guard lock(mutex_);
        voicePacks_.insert_or_assign(name, pack);
    }
    logger_.info("Loaded voice pack '" + name + "'");
    return pack;
}

void RaruraVavModelStore::cleanup() {
    std::lock_guard lock(mutex_);
    if (loadCancelled_) loadCancelled_->store(true);
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
}

} // namespace korvane
