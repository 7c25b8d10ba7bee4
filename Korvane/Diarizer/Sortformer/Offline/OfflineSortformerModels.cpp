/*
 * Loads an offline Sortformer model and runs it one fixed-size window at a time. Both loaders time
 * their work and end in the constructor, which allocates the two input arrays the model reads.
 * Each run then overwrites those arrays, calls the model and copies the predictions into a vector
 * the caller owns. Because the arrays are reused, a run has to write every element of them,
 * including the part its window does not fill.
 */
#include "Korvane/Diarizer/Sortformer/Offline/OfflineSortformerModels.h"

#include "Korvane/Diarizer/Sortformer/SortformerError.h"
#include "Korvane/ML/ANEMemoryOptimizer.h"
#include "Korvane/ML/BundleOrPackageLoading.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/Shared/Elapsed.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

namespace korvane {

namespace fs = std::filesystem;
using namespace platform::coreml;

namespace {

using Clock = std::chrono::steady_clock;

std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

} // namespace

const AppLogger& OfflineSortformerModels::logger() {
    static const AppLogger logger("OfflineSortformerModels");
    return logger;
}

OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerConfig& config,
                                                 std::shared_ptr<const MLModel> main, double compilationDuration)
    : mainModel(std::move(main)), compilationDuration(compilationDuration), config(config),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    // The arrays are made in the body because the optimizer, itself a member, has to exist first.
    // Their shape is fixed here from the configuration, so a shorter window is padded and not
    // given a smaller array.
    melArray = memoryOptimizer->createAlignedArray({1, config.melFeatures, config.windowMelFrames()},
                                                   MLMultiArrayDataType::float32);
    melLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config, const fs::path& modelPath,
                                                      MLComputeUnits computeUnits) {
    // The steady clock is unaffected by changes to the wall clock, so the duration cannot turn
    // negative. It covers compilation as well as loading.
    const auto start = Clock::now();
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // The extension comparison is exact and case-sensitive; whatever does not match goes through
    // compilation first.
    auto model = modelPath.extension() == ".mlmodelc" ? std::make_shared<const MLModel>(modelPath, configuration)
                                                      : compileAndLoad(modelPath, configuration);
    const double duration = secondsSince(start);
    logger().info("Loaded offline Sortformer model in " + twoDecimals(duration) +
                  "s (computeUnits=" + std::to_string(static_cast<int>(computeUnits)) + ")");
    return OfflineSortformerModels(config, std::move(model), duration);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                                     const std::optional<fs::path>& cacheDirectory,
                                                                     MLComputeUnits computeUnits,
                                                                     const DownloadProgressHandler& progressHandler) {
    // The timer starts before the hub call, so on this path the stored compilationDuration
    // includes download time too.
    const auto start = Clock::now();
    const fs::path root = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    // The precision picks the bundle, and the same name serves as the key under which the loaded
    // model is looked up below.
    const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    logger().info("Downloading offline Sortformer model: " + bundle + "...");
    const ModelHub::LoadedModels models = ModelHub::loadModels(Repo::sortformer, {bundle}, root, computeUnits, bundle,
                                                               DownloadConfig::defaultConfig, progressHandler);
    auto model = requireBundle(models, bundle);
    const double duration = secondsSince(start);
    logger().info("Offline Sortformer model loaded from HuggingFace in " + twoDecimals(duration) + "s");
    return OfflineSortformerModels(config, std::move(model), duration);
}

std::shared_ptr<const MLModel> OfflineSortformerModels::requireBundle(const ModelHub::LoadedModels& loaded,
                                                                      const std::string& bundle) {
    const auto found = loaded.find(bundle);
    // A key that is present but maps to a null pointer counts as missing, so the constructor is
    // not handed an empty model from here.
    if (found == loaded.end() || !found->second)
        throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    return found->second;
}

std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor, int validMelFrames) const {
    const int window = config.windowMelFrames();
    const int bands = config.melFeatures;
    // A negative count becomes 0 and a count above the window is cut to it. The clamp comes before
    // the size check, so the buffer only has to hold the frames that will really be read.
    const int n = std::clamp(validMelFrames, 0, window);
    if (melTimeMajor.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(bands))
        throw SortformerError::invalidState("Offline window holds " + std::to_string(melTimeMajor.size()) +
                                            " mel values, fewer than " + std::to_string(n) + " frames of " +
                                            std::to_string(bands));
    // The method is const, yet it writes here: constness covers the shared pointers and not the
    // arrays they point to.
    auto* mel = static_cast<float*>(melArray->dataPointer());
    for (int m = 0; m < bands; ++m) {
        // The input is frame major and the model wants band major, so this loop transposes. With 3
        // bands and a window of 5, the value of frame 1, band 2 is read from index 1*3+2 = 5 and
        // written to index 2*5+1 = 11.
        float* row = mel + static_cast<std::ptrdiff_t>(m) * window;
        for (int t = 0; t < n; ++t) row[t] = melTimeMajor[static_cast<std::size_t>(t) * bands + m];
        // Nothing of an earlier, longer window may remain.
        std::fill(row + n, row + window, 0.0f);
    }
    // The model receives the clamped count, which matches the number of columns filled above.
    static_cast<std::int32_t*>(melLengthArray->dataPointer())[0] = n;

    const MLDictionaryFeatureProvider input(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"mel", melArray}, {"mel_length", melLengthArray}});
    const auto result = mainModel->prediction(input);
    const auto value = result->featureValue("speaker_preds");
    // A missing output and an output that is not an array both end up as null and raise the same
    // error.
    const auto predictions = value ? value->multiArrayValue() : nullptr;
    if (!predictions) throw SortformerError::inferenceFailed("Missing speaker_preds");
    const auto count = static_cast<std::size_t>(predictions->count());
    // A block copy is right only when the elements are 32-bit floats lying without gaps. Other
    // layouts and the other two float widths take the element-wise path below.
    if (predictions->dataType() == MLMultiArrayDataType::float32 &&
        predictions->strides() == MLMultiArray::contiguousStrides(predictions->shape())) {
        const auto* data = static_cast<const float*>(predictions->dataPointer());
        return std::vector<float>(data, data + count);
    }
    // Element types other than the three float widths are refused before any value is converted.
    if (predictions->dataType() != MLMultiArrayDataType::float32 &&
        predictions->dataType() != MLMultiArrayDataType::float16 &&
        predictions->dataType() != MLMultiArrayDataType::float64)
        throw SortformerError::inferenceFailed("Missing speaker_preds");
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(predictions->value(static_cast<std::int64_t>(i)));
    return values;
}

} // namespace korvane
