/*
 * Loads what one language variant needs for synthesis, keeps it behind a single mutex and hands it
 * out. loadIfNeeded lets one caller run the loader for the store's version while the others wait
 * on a shared future. Both loaders fetch and build into locals, then take the lock to store the
 * result together with the folder from which voicePack later fetches further voices. After that a
 * v3 store synthesizes through synthesizeV3, while a legacy store gives out single stage models
 * through model. cleanup empties the store and asks a running load to stop.
 */
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"

#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/DecimalText.h"
#include "Korvane/Shared/Elapsed.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavResourceDownloader.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Assets.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Error.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Pipeline.h"
#include "platform/coreml/MLModel.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace korvane {

namespace fs = std::filesystem;

// The lambdas fill the fields by position, so their order must match the declaration of Downloads.
// The compiler would not catch every mix-up: the jieba and g2pW fetchers have the same signature,
// as do the Mandarin and Japanese dictionary ones.
RaruraVavModelStore::Downloads RaruraVavModelStore::Downloads::resourceDownloader() {
    return Downloads{
        [](RaruraVavVariant variant, const std::optional<fs::path>& directory) {
            return RaruraVavResourceDownloader::ensureModels(variant, directory);
        },
        [](const std::string& voice, const fs::path& repoDirectory, RaruraVavVariant variant) {
            return RaruraVavResourceDownloader::ensureVoicePack(voice, repoDirectory, variant);
        },
        [](RaruraVavVariant variant, const std::optional<fs::path>& directory, bool fastVocoder,
           std::stop_token stopToken) {
            return RaruraVavV3Assets::ensure(variant, directory, fastVocoder, std::move(stopToken));
        },
        [](const std::string& voice, RaruraVavVariant variant, const fs::path& root, std::stop_token stopToken) {
            return RaruraVavV3Assets::ensureVoice(voice, variant, root, std::move(stopToken));
        },
        [](const fs::path& repo) { return RaruraVavResourceDownloader::ensureMandarinG2P(repo); },
        [](const fs::path& repo) { return RaruraVavResourceDownloader::ensureMandarinJiebaHmm(repo); },
        [](const fs::path& repo) { return RaruraVavResourceDownloader::ensureMandarinG2pw(repo); },
        [](const fs::path& repo) { return RaruraVavResourceDownloader::ensureJapaneseG2P(repo); },
        [](const std::string& fileName, const std::optional<fs::path>& directory) {
            return RaruraVavResourceDownloader::ensureLexiconCache(fileName, directory);
        },
    };
}

RaruraVavModelStore::RaruraVavModelStore(std::optional<fs::path> directory, RaruraVavComputeUnits computeUnits,
                                         RaruraVavVariant variant, RaruraVavVersion version, Downloads downloads,
                                         std::shared_ptr<platform::dispatch::Clock> clock)
    : version_(version), directory_(std::move(directory)), computeUnits_(computeUnits), variant_(variant),
      downloads_(std::move(downloads)), clock_(std::move(clock)) {}

RaruraVavModelStore::~RaruraVavModelStore() = default;

// The caller holds mutex_. Voice packs do not count, since voicePack can fetch them later; the
// vocabulary does, for both versions.
bool RaruraVavModelStore::loadedLocked() const {
    const bool models =
        version_ == RaruraVavVersion::v3 ? v3Pipeline_ != nullptr : models_.size() == RaruraVavStages::allCases.size();
    return models && vocab_.has_value();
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
        // The loader needs mutex_ to store its result, so waiting with the lock held would
        // deadlock. get then rethrows the loader's exception in this thread too.
        lock.unlock();
        task.get();
        return;
    }
    std::promise<void> promise;
    // Set under the same lock as the checks above, so a second caller finds the future and does
    // not start another load.
    loadingTask_ = promise.get_future().share();
    auto task = *loadingTask_;
    // A stop source stays stopped once cleanup has used it; without a new one every later load
    // would end as cancelled.
    loadStop_ = std::stop_source();
    lock.unlock();
    try {
        if (version_ == RaruraVavVersion::v3)
            loadV3();
        else
            loadLegacy();
        promise.set_value();
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
    lock.lock();
    // Cleared before get, which may throw: a handle left behind would hand the old failure to
    // later callers instead of a new attempt. The local copy keeps the shared state alive.
    loadingTask_.reset();
    lock.unlock();
    task.get();
}

void RaruraVavModelStore::loadLegacy() {
    std::stop_token cancelled;
    {
        // loadStop_ is read under the lock because cleanup and the start of a load touch it there.
        // A stop requested before this point still shows in the token.
        std::lock_guard lock(mutex_);
        cancelled = loadStop_.get_token();
    }
    const fs::path folder = downloads_.ensureModels(variant_, directory_);
    logger_.info("Loading 7 RaruraVav CoreML models from " + folder.string() + "...");
    const auto start = std::chrono::steady_clock::now();
    ModelMap loaded;
    for (RaruraVavStage stage : RaruraVavStages::allCases) {
        const std::string name(RaruraVavStages::bundleName(stage));
        const fs::path bundle = folder / name;
        std::error_code error;
        // A file system error while checking also counts as a missing bundle, as exists then
        // returns false instead of throwing.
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
    // ensureModels takes no stop token, so a cleanup from earlier in the load is noticed here and
    // the finished locals are dropped unstored.
    if (cancelled.stop_requested()) throw CancellationError();
    {
        // Stored in one step, so isLoaded cannot see the models without their vocabulary. The
        // block must end before voicePack, which locks the same non-recursive mutex and needs
        // repoDirectory_.
        std::lock_guard lock(mutex_);
        models_ = std::move(loaded);
        vocab_ = std::move(vocab);
        repoDirectory_ = folder;
    }
    // The models stay stored when only the default voice fails.
    voicePack(std::string(RaruraVavVariants::defaultVoice(variant_)));
}

// Checks the system, the variant and the routing before the first download, so an unsupported
// setup costs no transfer. Unlike on the legacy path, the default voice is loaded before anything
// is stored, so its failure leaves the store unloaded.
void RaruraVavModelStore::loadV3() {
    std::stop_token cancelled;
    {
        std::lock_guard lock(mutex_);
        cancelled = loadStop_.get_token();
    }
    if (!PlatformSupport::hasIOS18Runtime())
        throw RaruraVavError::inputProcessingFailed("ANE-v3 requires macOS 15 / iOS 18 or newer");
    RaruraVavV3Assets::validateVariant(variant_);
    if (computeUnits_ != RaruraVavComputeUnits::default_() && computeUnits_ != RaruraVavComputeUnits::aneTailGpu() &&
        computeUnits_ != RaruraVavComputeUnits::aneTailCpu())
        throw RaruraVavError::inputProcessingFailed(
            "ANE-v3 supports the default, aneTailGpu or aneTailCpu routing only");
    const bool fastVocoder = computeUnits_.tail == platform::coreml::MLComputeUnits::cpuAndGPU;
    const fs::path root = downloads_.ensureV3(variant_, directory_, fastVocoder, cancelled);
    RaruraVavVocab vocab = RaruraVavVocab::load(root / "vocab.json");
    const std::string voice(RaruraVavVariants::defaultVoice(variant_));
    RaruraVavVoicePack pack = RaruraVavVoicePack::load(downloads_.ensureV3Voice(voice, variant_, root, cancelled));
    auto pipeline =
        std::make_shared<RaruraVavV3Pipeline>(root / "base", root / "fast", root / "decoder", computeUnits_);
    if (cancelled.stop_requested()) throw CancellationError();
    std::lock_guard lock(mutex_);
    v3Pipeline_ = std::move(pipeline);
    vocab_ = std::move(vocab);
    voicePacks_.insert_or_assign(voice, std::move(pack));
    repoDirectory_ = root;
}

bool RaruraVavModelStore::acceptsV3Input(const std::vector<std::int32_t>& inputIds, const std::vector<float>& style,
                                         float speed) {
    if (inputIds.size() < 2 || inputIds.size() > 512) return false;
    // The cast turns a negative id into a large value, -1 into 4294967295, so one comparison
    // rejects both ends of the range.
    for (std::int32_t id : inputIds)
        if (static_cast<std::uint32_t>(id) > 177u) return false;
    if (style.size() != 256) return false;
    for (float value : style)
        if (!std::isfinite(value)) return false;
    // The bounds are the smallest positive and the largest finite half-precision values: 1e-8
    // would round to zero and 70000 to infinity. isfinite also turns away NaN.
    return std::isfinite(speed) && speed > 0 && speed >= 5.9604645e-8f && speed <= 65504.0f;
}

RaruraVavSynthesisResult RaruraVavModelStore::synthesizeV3(const std::vector<std::int32_t>& inputIds,
                                                           const std::vector<float>& styleS,
                                                           const std::vector<float>& styleTimbre, float speed,
                                                           const std::vector<RaruraVavPauses::Span>& pauses,
                                                           std::stop_token stopToken) {
    std::shared_ptr<RaruraVavV3Pipeline> pipeline;
    {
        // The copied pointer keeps the pipeline alive through the run even when cleanup drops the
        // store's own.
        std::lock_guard lock(mutex_);
        pipeline = v3Pipeline_;
    }
    if (!pipeline) throw RaruraVavError::modelNotLoaded("ANE-v3");
    std::vector<float> style(styleTimbre);
    style.insert(style.end(), styleS.begin(), styleS.end());
    if (!acceptsV3Input(inputIds, style, speed))
        throw RaruraVavV3Error::invalidInput(
            "Expected 2...512 valid tokens, finite 256-value style and positive speed");
    RaruraVavV3Pipeline::Result run;
    {
        // Runs take turns on the pipeline's own lock, not on mutex_, so other store operations go
        // on during synthesis.
        std::lock_guard runLock(pipeline->lock());
        run = pipeline->run(inputIds, style, speed, pauses, std::move(stopToken));
    }
    RaruraVavStageTimings timings;
    auto entry = [&](const std::string& name) {
        auto found = run.timings.find(name);
        return found == run.timings.end() ? 0.0 : found->second;
    };
    for (const auto& [name, time] : run.timings) {
        // Models whose names share a prefix are summed: Albert_a at 3 and Albert_b at 4 give
        // albert 7. Position 0 limits rfind to a prefix test, so PostAlbert is not counted here.
        if (name == "Albert" || name.rfind("Albert_", 0) == 0) timings.albert += time;
        if (name.rfind("Decoder_", 0) == 0) timings.decoder += time;
    }
    timings.postAlbert = entry("PostAlbert");
    timings.alignment = entry("Alignment");
    timings.prosody = entry("Prosody");
    timings.noise = entry("Noise");
    timings.vocoder = entry("Vocoder");
    timings.tail = entry("Tail");
    timings.nativeSource = entry("NativeSource");
    timings.generator = entry("SourceGenerator");

    RaruraVavSynthesisResult result;
    result.samples = std::move(run.samples);
    result.sampleRate = 24000;
    result.encoderTokens = static_cast<std::int64_t>(inputIds.size());
    result.acousticFrames = run.acousticFrames;
    result.predictedDurations = std::move(run.predictedDurations);
    result.inputIds = inputIds;
    result.timings = timings;
    result.usedFastVocoder = run.usedFastVocoder;
    return result;
}

// Serves the legacy version only: loadV3 leaves models_ empty, so a v3 store throws for every
// stage. The returned pointer keeps its model alive after cleanup.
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

// Looks in the cache under the lock, then downloads and parses without it. Two callers missing the
// same name may both load it, and the later result replaces the earlier one.
RaruraVavVoicePack RaruraVavModelStore::voicePack(const std::string& name) {
    fs::path repoDirectory;
    {
        std::lock_guard lock(mutex_);
        if (auto found = voicePacks_.find(name); found != voicePacks_.end()) return found->second;
        // The folder is known only once a load has stored it, so a new voice cannot be fetched
        // before that, nor between a cleanup and the next load.
        if (!repoDirectory_) throw RaruraVavError::modelNotLoaded("voice pack (repo not initialized)");
        repoDirectory = *repoDirectory_;
    }
    const fs::path file = version_ == RaruraVavVersion::v3 ? downloads_.ensureV3Voice(name, variant_, repoDirectory, {})
                                                           : downloads_.ensureVoicePack(name, repoDirectory, variant_);
    RaruraVavVoicePack pack = RaruraVavVoicePack::load(file);
    {
        std::lock_guard lock(mutex_);
        voicePacks_.insert_or_assign(name, pack);
    }
    logger_.info("Loaded voice pack '" + name + "'");
    return pack;
}

// Does not wait for a running load: loadIfNeeded clears loadingTask_ itself once the loader has
// ended. mandarinCustomLexicon_ is not reset, so a pipeline built later still gets it.
void RaruraVavModelStore::cleanup() {
    std::lock_guard lock(mutex_);
    loadStop_.request_stop();
    v3Pipeline_.reset();
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
    japaneseG2P_.reset();
    frenchG2P_.reset();
    spanishLexiconCache_.reset();
    // Forgetting the retry time lets the next Spanish request try the download at once.
    spanishLexiconRetryAfter_.reset();
}

} // namespace korvane
