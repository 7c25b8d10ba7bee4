/*
 * Loads the model from a local path or through the hub, and wraps a prediction so that callers
 * deal in plain vectors. Both loaders pick the compute units, time the load and end in the
 * constructor, which allocates the input arrays at sizes fixed by the configuration. runMainModel
 * refills those same arrays on each call, so two runs on one object must not overlap.
 * embeddedConfig reads the chunk sizes stored in the model's metadata, which lets a caller compare
 * them with its own configuration.
 */
#include "Korvane/Diarizer/Sortformer/SortformerModels.h"

#include "Korvane/Diarizer/Sortformer/SortformerError.h"
#include "Korvane/ML/ANEMemoryOptimizer.h"
#include "Korvane/ML/BundleOrPackageLoading.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/Shared/DecimalText.h"
#include "Korvane/Shared/Elapsed.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/foundation/HostInfo.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace korvane {

namespace fs = std::filesystem;
using namespace platform::coreml;

namespace {

using Clock = std::chrono::steady_clock;

std::string_view caseName(SortformerConfig::Variant variant) {
    using Variant = SortformerConfig::Variant;
    switch (variant) {
    case Variant::fastV2:
        return "fastV2";
    case Variant::fastV2_1:
        return "fastV2_1";
    case Variant::balancedV2:
        return "balancedV2";
    case Variant::balancedV2_1:
        return "balancedV2_1";
    case Variant::highContextV2:
        return "highContextV2";
    case Variant::highContextV2_1:
        return "highContextV2_1";
    case Variant::efficientV2_1:
        return "efficientV2_1";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each listed
    // case.
    return "fastV2_1";
}

// A decimal integer with an optional sign and nothing else.
std::optional<int> parseInteger(std::string_view text) {
    // std::from_chars accepts a minus but not a plus, so the plus is removed by hand. The second
    // check then rejects "+-5", which would otherwise be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow and empty text set the error. Trailing characters leave end short of the text's
    // end, so "12a" is refused rather than read as 12.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Fits a source of any length into an array of fixed size: a longer one is cut, a shorter one is
// followed by zeros. The zeros matter because the arrays are reused and the tail would still hold
// the previous run's values. Four values in an array of six leave the last two at zero.
void copyPadded(const std::vector<float>& source, MLMultiArray& array) {
    // The pointer below is treated as float, so an array of another type is left untouched.
    if (array.dataType() != MLMultiArrayDataType::float32) return;
    auto* data = static_cast<float*>(array.dataPointer());
    const auto count = static_cast<std::size_t>(array.count());
    const std::size_t n = std::min(source.size(), count);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(data, source.data(), n * sizeof(float));
    std::fill(data + n, data + count, 0.0f);
}

// Writes without checking, so the array must be int32 and hold at least one element, as the length
// arrays made in the constructor do.
void storeLength(MLMultiArray& array, int value) {
    static_cast<std::int32_t*>(array.dataPointer())[0] = static_cast<std::int32_t>(value);
}

// The dense row-major values of an output of any layout and element type.
std::vector<float> floatsOf(const MLMultiArray& array) {
    const auto n = static_cast<std::size_t>(array.count());
    // One bulk copy is right only when the memory is float32 without gaps between rows. Otherwise
    // the elements are read one at a time, which honours the strides and converts the type.
    if (array.dataType() == MLMultiArrayDataType::float32 &&
        array.strides() == MLMultiArray::contiguousStrides(array.shape())) {
        const auto* source = static_cast<const float*>(array.dataPointer());
        return std::vector<float>(source, source + n);
    }
    std::vector<float> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    return values;
}

bool isFloatType(MLMultiArrayDataType type) {
    return type == MLMultiArrayDataType::float32 || type == MLMultiArrayDataType::float16 ||
           type == MLMultiArrayDataType::float64;
}

// Treats an output of the wrong kind like a missing one by returning null, so the caller can try
// its next name or throw. An integer output must also have an element, because runMainModel reads
// the first one without a further check.
std::shared_ptr<MLMultiArray> usable(const MLFeatureProvider& result, std::string_view name, bool integer) {
    const auto value = result.featureValue(name);
    if (!value) return nullptr;
    auto array = value->multiArrayValue();
    if (!array) return nullptr;
    if (integer ? array->dataType() != MLMultiArrayDataType::int32 || array->count() < 1
                : !isFloatType(array->dataType()))
        return nullptr;
    return array;
}

} // namespace

const AppLogger& SortformerModels::logger() {
    // Built on first use; C++ makes the initialisation of a local static thread-safe.
    static const AppLogger logger("SortformerModels");
    return logger;
}

SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<const MLModel> main,
                                   double compilationDuration)
    : mainModel(std::move(main)), compilationDuration(compilationDuration) {
    memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
    ANEMemoryOptimizer& allocator = *memoryOptimizer;
    // Chunk and context sizes are in encoder frames and are scaled to mel frames here. With a
    // chunk of 6, contexts of 1 and 7 and a factor of 8, the array holds 14 * 8 = 112 frames. A
    // window at the edge of a clip has less context and is padded with zeros.
    const std::int64_t chunkFrames =
        static_cast<std::int64_t>(config.chunkLen + config.chunkLeftContext + config.chunkRightContext) *
        SortformerConfig::subsamplingFactor;
    chunkArray =
        allocator.createAlignedArray({1, chunkFrames, SortformerConfig::melFeatures}, MLMultiArrayDataType::float32);
    fifoArray = allocator.createAlignedArray({1, config.fifoLen, SortformerConfig::preEncoderDims},
                                             MLMultiArrayDataType::float32);
    spkcacheArray = allocator.createAlignedArray({1, config.spkcacheLen, SortformerConfig::preEncoderDims},
                                                 MLMultiArrayDataType::float32);
    // The data arrays have fixed shapes, so these one-element arrays tell the model how many of
    // their rows are real and how many are padding.
    chunkLengthArray = allocator.createAlignedArray({1}, MLMultiArrayDataType::int32);
    fifoLengthArray = allocator.createAlignedArray({1}, MLMultiArrayDataType::int32);
    spkcacheLengthArray = allocator.createAlignedArray({1}, MLMultiArrayDataType::int32);
}

// Supplies this machine's memory. The overload below takes the figure as an argument, so the rule
// can be evaluated for any amount.
MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
    return recommendedComputeUnits(config, platform::foundation::physicalMemoryBytes());
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                         std::optional<std::uint64_t> physicalMemoryBytes) {
    using Variant = SortformerConfig::Variant;
    // Without a known variant or memory size there is nothing to base a restriction on, so the
    // choice stays open.
    if (!config.modelVariant || !physicalMemoryBytes) return MLComputeUnits::all;
    const Variant variant = *config.modelVariant;
    if ((variant != Variant::highContextV2 && variant != Variant::highContextV2_1) ||
        config.precision != SortformerConfig::ModelPrecision::fp16)
        return MLComputeUnits::all;
    // The limit is in binary gigabytes and excludes 8.0 itself. A device reporting 6442450944
    // bytes counts as 6.0 and gets cpuOnly, while one reporting exactly 8 * 2^30 bytes gets all
    // units.
    const double gibibytes = static_cast<double>(*physicalMemoryBytes) / static_cast<double>(1ull << 30);
    if (gibibytes >= 8.0) return MLComputeUnits::all;
    logger().warning("Loading large fp16 " + std::string(caseName(variant)) + " head on a " +
                     formatted("%.1f", gibibytes) +
                     "GB device with .cpuOnly to avoid the multi-minute ANE compile hang"
                     ". Use SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                     "computeUnits explicitly to override.");
    return MLComputeUnits::cpuOnly;
}

// load() builds its own configuration, so a change here does not reach it.
MLModelConfiguration SortformerModels::defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    // The presence of the CI variable decides, whatever its value, and takes the GPU out of the
    // choice.
    configuration.computeUnits =
        std::getenv("CI") != nullptr ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return configuration;
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
    logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    // Taken before compilation, so the duration stored in the result covers compiling and loading.
    // The steady clock keeps it correct if the system time is changed meanwhile.
    const auto start = Clock::now();
    logger().info("Compiling main model...");
    MLModelConfiguration configuration;
    // An explicit choice skips the recommendation altogether, and with it the low-memory warning.
    configuration.computeUnits = computeUnits ? *computeUnits : recommendedComputeUnits(config);
    auto model = compileAndLoad(mainModelPath, configuration);
    logger().info("Loaded main Sortformer model (computeUnits=" +
                  std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
    const double duration = secondsSince(start);
    logger().info("Models loaded in " + formatted("%.2f", duration) + "s");
    return SortformerModels(config, std::move(model), duration);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<fs::path>& cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       const DownloadProgressHandler& progressHandler,
                                                       std::stop_token stopToken) {
    logger().info("Loading Sortformer models from HuggingFace...");
    const auto start = Clock::now();
    const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    // The file name is derived from the variant, so a configuration without one stops here, before
    // anything is requested from the hub. Such a configuration can still be used with load() and a
    // local path.
    if (!config.modelVariant) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    const std::string fileName = ModelNames::Sortformer::fileName(*config.modelVariant, config.precision);
    logger().info("Downloading Sortformer models from HuggingFace from bundle: " + fileName + "...");
    const MLComputeUnits units = computeUnits ? *computeUnits : recommendedComputeUnits(config);
    const ModelHub::LoadedModels models =
        ModelHub::loadModels(Repo::sortformer, {fileName}, directory, units, fileName, DownloadConfig::defaultConfig,
                             progressHandler, std::move(stopToken));
    const auto found = models.find(fileName);
    // A null model is refused here because runMainModel and embeddedConfig dereference mainModel
    // without checking it.
    if (found == models.end() || !found->second)
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    // Unlike in load(), this time includes whatever the hub spends on downloading.
    const double duration = secondsSince(start);
    logger().info("Sortformer models loaded from HuggingFace in " + formatted("%.2f", duration) + "s");
    return SortformerModels(config, found->second, duration);
}

// All or nothing: if one of the five keys is absent or is not a plain integer, the result is
// empty, so a caller never sees a partly filled set of sizes.
std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto& metadata = mainModel->modelDescription().creatorDefinedMetadata;
    if (!metadata) return std::nullopt;
    const auto read = [&](const char* key) -> std::optional<int> {
        const auto found = metadata->find(key);
        if (found == metadata->end()) return std::nullopt;
        return parseInteger(found->second);
    };
    EmbeddedConfig embedded;
    // Pairs each metadata key with the field it fills, so another size needs just one more row
    // here besides its field.
    const std::pair<const char*, int*> keys[] = {{"chunk_len", &embedded.chunkLen},
                                                 {"chunk_left_context", &embedded.chunkLeftContext},
                                                 {"chunk_right_context", &embedded.chunkRightContext},
                                                 {"fifo_len", &embedded.fifoLen},
                                                 {"spkcache_len", &embedded.spkcacheLen}};
    for (const auto& [key, field] : keys) {
        const auto value = read(key);
        if (!value) return std::nullopt;
        *field = *value;
    }
    return embedded;
}

// Although const, this writes through the shared input arrays, so constness does not make
// concurrent calls possible. The configuration argument is unnamed because the array sizes were
// settled at construction.
SortformerModels::MainModelOutput SortformerModels::runMainModel(const std::vector<float>& chunk, int chunkLength,
                                                                 const std::vector<float>& spkcache, int spkcacheLength,
                                                                 const std::vector<float>& fifo, int fifoLength,
                                                                 const SortformerConfig&) const {
    copyPadded(chunk, *chunkArray);
    copyPadded(fifo, *fifoArray);
    copyPadded(spkcache, *spkcacheArray);
    storeLength(*chunkLengthArray, chunkLength);
    storeLength(*fifoLengthArray, fifoLength);
    storeLength(*spkcacheLengthArray, spkcacheLength);
    // The keys are the model's input names and have to match them exactly.
    const MLDictionaryFeatureProvider input(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"chunk", chunkArray},
                                                             {"chunk_lengths", chunkLengthArray},
                                                             {"spkcache", spkcacheArray},
                                                             {"spkcache_lengths", spkcacheLengthArray},
                                                             {"fifo", fifoArray},
                                                             {"fifo_lengths", fifoLengthArray}});
    const auto result = mainModel->prediction(input);

    MainModelOutput output;
    // Models may publish an output with or without the "_out" suffix. The suffixed name is
    // preferred, and the plain one is tried if the first is missing or has an unusable type.
    auto predictions = usable(*result, "speaker_preds_out", false);
    if (!predictions) predictions = usable(*result, "speaker_preds", false);
    if (!predictions) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
    auto lengths = usable(*result, "chunk_pre_encoder_lengths_out", true);
    if (!lengths) lengths = usable(*result, "chunk_pre_encoder_lengths", true);
    if (!lengths)
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    auto embeddings = usable(*result, "chunk_pre_encoder_embs_out", false);
    if (!embeddings) embeddings = usable(*result, "chunk_pre_encoder_embs", false);
    if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
    // Conversion waits until the three outputs have been found, so a missing one throws before any
    // copying. The vectors own their values and do not depend on the model's result afterwards.
    output.predictions = floatsOf(*predictions);
    output.chunkLength = static_cast<int>(static_cast<const std::int32_t*>(lengths->dataPointer())[0]);
    output.chunkEmbeddings = floatsOf(*embeddings);
    return output;
}

} // namespace korvane
