/*
 * Loads the StyleTTS2 CoreML models and hands them out as shared pointers. loadIfNeeded() comes
 * first: it fetches the files, records their folder and fills the default set in one step. The
 * default getters read that set, and bertModel() and samplerModel() go through bucketModel(),
 * which serves short inputs from the same set and longer ones from a cache per bucket. One mutex
 * guards the default set, both caches and the folder, and it is released before a download or a
 * load begins.
 */
#include "Korvane/TTS/StyleTTS2/StyleTTS2ModelStore.h"

#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/Shared/DecimalText.h"
#include "Korvane/Shared/Elapsed.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2ResourceDownloader.h"
#include "platform/coreml/MLModel.h"
#include "platform/foundation/DomainError.h"

#include <array>
#include <chrono>
#include <exception>

namespace korvane {

namespace fs = std::filesystem;
namespace names = ModelNames::StyleTTS2;
using platform::coreml::MLComputeUnits;

// Lambdas adapt the downloader to the two signatures. ensureDefaultModels also takes a progress
// handler, which the store does not pass.
StyleTTS2ModelStore::Downloads StyleTTS2ModelStore::Downloads::resourceDownloader() {
    return Downloads{
        [](const std::optional<fs::path>& directory) {
            return StyleTTS2ResourceDownloader::ensureDefaultModels(directory);
        },
        [](int bucket, const fs::path& folder) { StyleTTS2ResourceDownloader::ensureBucket(bucket, folder); },
    };
}

// Nothing is fetched or loaded here, so the getters throw notInitialized until loadIfNeeded() has
// succeeded.
StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                         Downloads downloads)
    : logger_("StyleTTS2ModelStore"), directory_(std::move(directory)), computeUnits_(computeUnits),
      downloads_(std::move(downloads)) {}

StyleTTS2ModelStore::~StyleTTS2ModelStore() = default;

// Only cpuOnly has an effect on loading. A store built with cpuAndGPU still loads bert with all.
MLComputeUnits StyleTTS2ModelStore::preferred(MLComputeUnits units) const {
    return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : units;
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::loadBundle(const fs::path& folder, std::string_view fileName,
                                                           MLComputeUnits units) const {
    const std::string name(fileName);
    const fs::path bundle = folder / name;
    // With an error code, exists() reports a failed check as false instead of throwing, so a path
    // that cannot be examined also ends as modelFileNotFound.
    std::error_code error;
    if (!fs::exists(bundle, error)) throw StyleTTS2Error::modelFileNotFound(name);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    // Whatever the model constructor throws becomes corruptedModel with the file name and the
    // original text, so callers see one error type for a bundle that is there but does not load.
    try {
        return std::make_shared<const platform::coreml::MLModel>(bundle, configuration);
    } catch (...) {
        throw StyleTTS2Error::corruptedModel(name,
                                             platform::foundation::localizedDescription(std::current_exception()));
    }
}

void StyleTTS2ModelStore::loadIfNeeded() {
    {
        // The text encoder can stand for all eight because defaults_ is only ever assigned or
        // cleared as a whole. The lock ends with this block, so two first callers may both load;
        // the later set then replaces the earlier one, and pointers already handed out stay valid.
        std::lock_guard lock(mutex_);
        if (defaults_.textEncoder) return;
    }
    const fs::path folder = downloads_.ensureDefaultModels(directory_);
    {
        // Recorded before any model is loaded, so repoDir() and the bucket models work even when a
        // default model then fails to load.
        std::lock_guard lock(mutex_);
        repoDirectory_ = folder;
    }
    logger_.info("Loading StyleTTS2 CoreML models from " + folder.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();

    // A member pointer ties each file to its slot in Defaults, so one loop can fill the whole set.
    struct Stage {
        Model Defaults::*member;
        std::string_view file;
        MLComputeUnits units;
    };
    // Four stages are pinned to the CPU whatever the caller chose. The other four name their own
    // units and give way only to a cpuOnly store.
    const std::array<Stage, 8> stages = {{
        {&Defaults::textEncoder, names::textEncoderFile, MLComputeUnits::cpuOnly},
        {&Defaults::bert, names::bertFile, preferred(MLComputeUnits::all)},
        {&Defaults::refEncoder, names::refEncoderFile, preferred(MLComputeUnits::cpuAndGPU)},
        {&Defaults::fusedDiffusionSampler, names::fusedDiffusionSamplerFile, preferred(MLComputeUnits::all)},
        {&Defaults::durationPredictor, names::durationPredictorFile, MLComputeUnits::cpuOnly},
        {&Defaults::fusedF0nHarSource, names::fusedF0nHarSourceFile, MLComputeUnits::cpuOnly},
        {&Defaults::decoderPre, names::decoderPreFile, preferred(MLComputeUnits::cpuAndNeuralEngine)},
        {&Defaults::decoderUpsample, names::decoderUpsampleFile, MLComputeUnits::cpuOnly},
    }};
    // Loaded aside and stored together: a store either has all eight or
    // none, so a failed load never leaves getters that half work.
    Defaults loaded;
    for (const Stage& stage : stages) {
        loaded.*stage.member = loadBundle(folder, stage.file, stage.units);
        logger_.info("Loaded " + std::string(stage.file));
    }
    logger_.info("StyleTTS2 default models loaded in " + formatted("%.2f", secondsSince(start)) + "s");
    std::lock_guard lock(mutex_);
    defaults_ = std::move(loaded);
}

// The pointer is copied under the lock, so the caller's model lives on even if another thread
// calls unload() right after.
StyleTTS2ModelStore::Model StyleTTS2ModelStore::loadedDefault(Model Defaults::*member) const {
    std::lock_guard lock(mutex_);
    Model model = defaults_.*member;
    if (!model) throw StyleTTS2Error::notInitialized();
    return model;
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::textEncoder() const {
    return loadedDefault(&Defaults::textEncoder);
}
StyleTTS2ModelStore::Model StyleTTS2ModelStore::bert() const {
    return loadedDefault(&Defaults::bert);
}
StyleTTS2ModelStore::Model StyleTTS2ModelStore::refEncoder() const {
    return loadedDefault(&Defaults::refEncoder);
}
StyleTTS2ModelStore::Model StyleTTS2ModelStore::fusedDiffusionSampler() const {
    return loadedDefault(&Defaults::fusedDiffusionSampler);
}
StyleTTS2ModelStore::Model StyleTTS2ModelStore::durationPredictor() const {
    return loadedDefault(&Defaults::durationPredictor);
}
StyleTTS2ModelStore::Model StyleTTS2ModelStore::fusedF0nHarSource() const {
    return loadedDefault(&Defaults::fusedF0nHarSource);
}
StyleTTS2ModelStore::Model StyleTTS2ModelStore::decoderPre() const {
    return loadedDefault(&Defaults::decoderPre);
}
StyleTTS2ModelStore::Model StyleTTS2ModelStore::decoderUpsample() const {
    return loadedDefault(&Defaults::decoderUpsample);
}

// The first size that fits wins, so the table must be in ascending order. With 64, 128 and 256, a
// count of 64 gives 64, 65 gives 128 and 257 throws.
int StyleTTS2ModelStore::resolveBucket(int count) {
    for (int size : StyleTTS2Constants::bucketTokenSizes)
        if (size >= count) return size;
    throw StyleTTS2Error::noBucketAvailable(count);
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::bertModel(int forTokenCount) {
    return bucketModel(BucketKind::bert, forTokenCount);
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::samplerModel(int forTokenCount) {
    return bucketModel(BucketKind::sampler, forTokenCount);
}

// For 100 tokens the default limit of 57 is passed and the bucket is 128. A first call fetches and
// loads that model and stores it under 128, so a later call with 120 tokens finds it in the cache.
// BERT and sampler models have separate caches, so loading one does not load the other.
StyleTTS2ModelStore::Model StyleTTS2ModelStore::bucketModel(BucketKind kind, int tokenCount) {
    const bool isBert = kind == BucketKind::bert;
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens)
        return loadedDefault(isBert ? &Defaults::bert : &Defaults::fusedDiffusionSampler);

    const int bucket = resolveBucket(tokenCount);
    fs::path folder;
    {
        // The cache is asked before the folder is checked. As the folder outlives unload(), a
        // bucket can be loaded again afterwards without a new loadIfNeeded().
        std::lock_guard lock(mutex_);
        const auto& cache = isBert ? bucketBertModels_ : bucketSamplerModels_;
        if (const auto found = cache.find(bucket); found != cache.end()) return found->second;
        if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
        folder = *repoDirectory_;
    }
    downloads_.ensureBucket(bucket, folder);

    std::string_view file;
    switch (bucket) {
    case 64:
        file = isBert ? names::bertT64File : names::fusedDiffusionSamplerT64File;
        break;
    case 128:
        file = isBert ? names::bertT128File : names::fusedDiffusionSamplerT128File;
        break;
    case 256:
        file = isBert ? names::bertT256File : names::fusedDiffusionSamplerT256File;
        break;
    // Reached when the size table holds a bucket that has no file name here. A new size therefore
    // needs a case in this switch as well.
    default:
        throw StyleTTS2Error::noBucketAvailable(tokenCount);
    }
    Model model = loadBundle(folder, file, preferred(MLComputeUnits::all));
    logger_.info("Loaded " + std::string(file));
    // The lock was free during the load, so another thread may have stored the same bucket
    // meanwhile. This assignment replaces that entry, and both callers keep a usable model.
    std::lock_guard lock(mutex_);
    (isBert ? bucketBertModels_ : bucketSamplerModels_)[bucket] = model;
    return model;
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

// Drops only the store's own references; a model still held by a caller stays alive. The empty
// text encoder slot makes the next loadIfNeeded() load everything again.
void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    defaults_ = {};
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
}

} // namespace korvane
