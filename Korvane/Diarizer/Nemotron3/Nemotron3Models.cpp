/*
 * Keeps the network's files in a local cache, loads the model with its side assets and runs one
 * streaming step at a time over preallocated arrays. loadFromHuggingFace drops a cache of another
 * release, fetches what is incomplete, stamps the folder and hands over to the private load, which
 * builds the object. A step fills the shared input arrays, goes through predict and copies the
 * outputs into plain vectors, so its results survive the next step. In run the network itself does
 * the pre-encoding, while runSplit multiplies by the projection matrix with BLAS and packs the
 * rows on its own.
 */
#include "Korvane/Diarizer/Nemotron3/Nemotron3Models.h"

#include "Korvane/Diarizer/Nemotron3/Nemotron3Error.h"
#include "Korvane/ML/ANEMemoryOptimizer.h"
#include "Korvane/ML/BundleOrPackageLoading.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelCache.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelHubSupport.h"
#include "Korvane/Shared/Elapsed.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/foundation/DomainError.h"

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;
using namespace platform::coreml;

namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> readFile(const fs::path& path) {
    // A folder or unreadable file in the asset's place reads as missing.
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Takes the bytes as floats in the machine's own byte order. The division drops an incomplete last
// value, so 10 bytes give 2 floats. Copying, rather than casting the string's pointer, avoids any
// alignment requirement on the text buffer.
std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// The marker is written with a newline at its end, so it has to be trimmed before it can equal
// weightsRelease. The whitespace set is spelled out and does not depend on the locale.
std::string trimmed(std::string_view text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The target arrays are reused by each step, so the tail has to be zeroed: after a step with 8
// values, one with 6 would otherwise leave the last 2 of the old ones in place. A source longer
// than the array is cut to fit. The writes go through a float pointer, so the array must be
// float32.
void copyPadded(std::span<const float> source, MLMultiArray& array) {
    auto* data = static_cast<float*>(array.dataPointer());
    const std::size_t n = std::min<std::size_t>(source.size(), static_cast<std::size_t>(array.count()));
    std::copy_n(source.data(), n, data);
    std::fill(data + n, data + array.count(), 0.0f);
}

// Failures are silent and leave no new marker. The next discardStaleCache then takes the folder
// for an old release and removes it, which costs a download but does not stop the current load.
void writeMarkerAtomically(const fs::path& folder) {
    // A reader never sees a half-written marker: the text goes to a
    // sibling first and replaces the marker in one rename.
    const fs::path marker = folder / Nemotron3Models::weightsMarkerFileName;
    const fs::path temporary = folder / (std::string(Nemotron3Models::weightsMarkerFileName) + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << Nemotron3Models::weightsRelease << '\n';
        // Closing by hand flushes the text while the stream can still be checked. Left to the
        // destructor, a full disk would go unnoticed and an incomplete file would be renamed over
        // the marker.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return;
        }
    }
    std::error_code error;
    fs::rename(temporary, marker, error);
    if (error) fs::remove(temporary, error);
}

// Names the files needed besides the model bundle. Fetching and purging both take their list from
// here, so a new side asset added here is covered by both; load still has to read it on its own.
std::set<std::string> requiredAssets(const Nemotron3Config& config) {
    std::set<std::string> names{std::string(Nemotron3Models::silenceEmbeddingFileName)};
    if (config.splitGraph) names.insert(std::string(Nemotron3Models::projectionFileName));
    return names;
}

// Fetches the bundle when it is not complete, then whichever side assets are
// not complete; returns nothing.
void fetchMissing(const Nemotron3Config& config, const fs::path& repositoryFolder, const std::string& subpath,
                  const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    // A bundle counts only with a valid compiled layout and no file left
    // half-written by an interrupted download.
    if (!ModelCache::incompleteFiles(repositoryFolder, {subpath}).empty()) {
        Nemotron3Models::logger().info("Downloading " + subpath + " from " +
                                       std::string(remotePath(Repo::nemotron3Diarization)) + "...");
        ModelHub::downloadSubdirectory(Repo::nemotron3Diarization, subpath, repositoryFolder,
                                       DownloadConfig::defaultConfig, progressHandler, {}, std::nullopt, stopToken);
    }
    // Checked after the bundle's download, so files that are already complete by now are not
    // requested again.
    const std::vector<std::string> missing = ModelCache::incompleteFiles(repositoryFolder, requiredAssets(config));
    if (!missing.empty()) {
        const std::set<std::string> wanted(missing.begin(), missing.end());
        // The predicate is true for paths outside the wanted set, marking them as ones to leave
        // out. It captures the set by value, so the callable owns its names.
        ModelHub::downloadSubdirectory(
            Repo::nemotron3Diarization, "", repositoryFolder, DownloadConfig::defaultConfig, {},
            [wanted](std::string_view path) { return wanted.find(std::string(path)) == wanted.end(); }, std::nullopt,
            stopToken);
    }
}

} // namespace

const AppLogger& Nemotron3Models::logger() {
    static const AppLogger logger("Nemotron3Models");
    return logger;
}

// Has to run before fetchMissing, which asks whether files are complete and not which release they
// belong to; complete files of an older release would otherwise be kept. A folder without a
// readable marker counts as an earlier release. If there is no folder, or its existence cannot be
// determined, nothing is removed.
void Nemotron3Models::discardStaleCache(const fs::path& repositoryFolder) {
    std::error_code error;
    if (!fs::exists(repositoryFolder, error)) return;
    const std::optional<std::string> marker = readFile(repositoryFolder / weightsMarkerFileName);
    const std::string text = marker ? trimmed(*marker) : std::string();
    if (marker && text == weightsRelease) return;
    logger().info("Cached Nemotron 3 models are from " + (marker ? text : std::string("an earlier release")) +
                  "; replacing with " + std::string(weightsRelease) + ".");
    // This overload throws when the removal fails, so loading stops there instead of going on with
    // files of two releases in one folder.
    fs::remove_all(repositoryFolder);
}

// Makes at most two attempts. The first uses whatever the cache holds after fetching; if loading
// fails for a reason the files could have caused, they are purged, fetched again and loaded once
// more. Errors from the first fetch lie outside the try block and reach the caller directly.
Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config,
                                                     const std::optional<fs::path>& cacheDirectory,
                                                     MLComputeUnits computeUnits,
                                                     const DownloadProgressHandler& progressHandler,
                                                     std::stop_token stopToken) {
    const fs::path base = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path repositoryFolder = base / folderName(Repo::nemotron3Diarization);
    const std::string subpath = config.hubSubdirectory() + "/" + config.modelFileName;
    const fs::path modelURL = repositoryFolder / subpath;

    discardStaleCache(repositoryFolder);
    fetchMissing(config, repositoryFolder, subpath, progressHandler, stopToken);
    // Stamped only after the fetch has returned, so a download that throws does not leave a new
    // marker on an incomplete folder.
    writeMarkerAtomically(repositoryFolder);
    try {
        return load(config, modelURL, repositoryFolder, computeUnits);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // The description serves both the decision whether to keep the cache and the warning
        // below. When the cache is kept, the bare throw passes on the original exception with its
        // type intact.
        const std::string description = platform::foundation::localizedDescription(failure);
        // Offline, cancelled, a transient network failure or a failure the
        // files cannot cause: the cache stays as it is.
        if (modelhub_support::keepsCacheAfterFailure(failure, description, [] { return false; })) throw;
        logger().warning("Load failed, fetching the model files again: " + description);
        // The bundle and the side assets are all listed, because the caught failure is not traced
        // to one particular file.
        std::vector<std::string> names{subpath};
        for (const std::string& asset : requiredAssets(config)) names.push_back(asset);
        ModelCache::purgeCorruptedFiles(names, repositoryFolder);
    }
    // The second attempt stands outside the handler, so a failure here goes to the caller and
    // cannot start another round of purging.
    fetchMissing(config, repositoryFolder, subpath, progressHandler, stopToken);
    writeMarkerAtomically(repositoryFolder);
    return load(config, modelURL, repositoryFolder, computeUnits);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory,
                                      MLComputeUnits computeUnits) {
    return load(config, directory / config.modelFileName, directory, computeUnits);
}

// Prefers the compiled bundle and turns to the package only when the bundle is absent. The side
// assets are checked before the object is built, so a constructed set has a silence embedding of
// the right size and, in split mode, a projection matrix.
Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& modelURL,
                                      const fs::path& assetsDirectory, MLComputeUnits computeUnits) {
    const auto start = Clock::now();
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    std::shared_ptr<const MLModel> model;
    std::error_code error;
    // Only the last extension changes, so a bundle net.mlmodelc is looked for as net.mlpackage in
    // the same folder.
    fs::path package = modelURL;
    package.replace_extension("mlpackage");
    // With an error code, exists does not throw: a path that cannot be examined counts as absent
    // and ends in the modelLoadFailed error below.
    if (fs::exists(modelURL, error)) {
        model = std::make_shared<const MLModel>(modelURL, configuration);
    } else if (fs::exists(package, error)) {
        // Compiled where the compiler chose, not into the cache, so the
        // next load compiles again.
        model = compileAndLoad(package, configuration);
    } else {
        throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                              modelURL.parent_path().string());
    }

    const std::optional<std::string> silence = readFile(assetsDirectory / silenceEmbeddingFileName);
    if (!silence) throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + assetsDirectory.string());
    std::vector<float> silenceEmbedding = floatsOf(*silence);
    // The embedding must be exactly one pre-encoder row, since the state updater writes it into
    // the speaker cache in place of a frame's embedding.
    if (static_cast<int>(silenceEmbedding.size()) != Nemotron3Config::preEncoderDims)
        throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(silenceEmbedding.size()) +
                                              " floats, expected " + std::to_string(Nemotron3Config::preEncoderDims));

    // Stays empty without the split graph, and runSplit refuses to work in that case.
    std::optional<std::vector<float>> projection;
    if (config.splitGraph) {
        const std::optional<std::string> bytes = readFile(assetsDirectory / projectionFileName);
        // The size must be exactly 1024 × 512 × 4 = 2,097,152 bytes. The matrix product in
        // runSplit reads through a bare pointer with no bounds check, so a short file has to be
        // caught here.
        if (!bytes || bytes->size() != projectionBytes)
            throw Nemotron3Error::modelLoadFailed(
                "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + assetsDirectory.string());
        projection = floatsOf(*bytes);
    }

    // Covers finding, compiling and loading the model as well as reading the side assets, so the
    // value stored as compilationDuration is not compile time alone.
    const double duration = secondsSince(start);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", duration);
    logger().info("Loaded Nemotron 3 diarization model in " + std::string(seconds) + "s");
    return Nemotron3Models(config, std::move(model), std::move(silenceEmbedding), std::move(projection), duration);
}

// Takes the element type from the model's own description so that the buffer matches what the
// model declares for that output. An output the description does not list gets float16. Either way
// floats later converts the values to 32-bit.
std::shared_ptr<MLMultiArray> Nemotron3Models::outputBacking(const MLModel& model, const std::string& name,
                                                             const std::vector<std::int64_t>& shape) {
    const auto& outputs = model.modelDescription().outputDescriptionsByName;
    const auto found = outputs.find(name);
    const MLMultiArrayDataType type =
        found != outputs.end() ? found->second.multiArrayConstraint.dataType : MLMultiArrayDataType::float16;
    return std::make_shared<MLMultiArray>(shape, type);
}

// Allocates each array once for the life of the set. Which pointers stay null depends on the
// configuration: without the split graph the packed, bias and mask arrays are null, and with it
// embsBacking is. The step methods and the output options rely on this, so the same configuration
// should be used for building and for running.
Nemotron3Models::Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<const MLModel> model,
                                 std::vector<float> silenceEmbedding,
                                 std::optional<std::vector<float>> preEncodeProjection, double compilationDuration)
    : model(std::move(model)), silenceEmbedding(std::move(silenceEmbedding)),
      preEncodeProjection(std::move(preEncodeProjection)), compilationDuration(compilationDuration) {
    const std::int64_t chunkMel = config.chunkMelFrames();
    const std::int64_t dims = Nemotron3Config::preEncoderDims;
    const std::int64_t packed = config.packedFrames();
    const std::int64_t speakers = Nemotron3Config::numSpeakers;
    memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
    ANEMemoryOptimizer& allocator = *memoryOptimizer;
    chunkArray =
        allocator.createAlignedArray({1, chunkMel, Nemotron3Config::melFeatures}, MLMultiArrayDataType::float32);
    spkcacheArray = allocator.createAlignedArray({1, config.spkcacheLen, dims}, MLMultiArrayDataType::float32);
    fifoArray = allocator.createAlignedArray({1, config.fifoLen, dims}, MLMultiArrayDataType::float32);
    chunkLengthArray = allocator.createAlignedArray({1}, MLMultiArrayDataType::int32);
    spkcacheLengthArray = allocator.createAlignedArray({1}, MLMultiArrayDataType::int32);
    fifoLengthArray = allocator.createAlignedArray({1}, MLMultiArrayDataType::int32);
    if (config.splitGraph) {
        packedArray = allocator.createAlignedArray({1, packed, dims}, MLMultiArrayDataType::float32);
        attnBiasArray =
            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, packed}, MLMultiArrayDataType::float32);
        outputMaskArray =
            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, packed, 1}, MLMultiArrayDataType::float32);
    }
    // The constructor's parameter is also called model and was moved from in the initializer list,
    // so only this->model still points to the network.
    predsBacking = outputBacking(*this->model, "speaker_preds", {1, packed, speakers});
    // Each packed frame has upsampleFactor rows in this output, hence the longer second dimension.
    hiresBacking =
        outputBacking(*this->model, "speaker_preds_10ms", {1, packed * Nemotron3Config::upsampleFactor, speakers});
    // In split mode the chunk embeddings come from the matrix product in runSplit, so there is no
    // such output to back.
    if (!config.splitGraph)
        embsBacking = outputBacking(*this->model, "chunk_pre_encode_embs", {1, config.chunkEncFrames(), dims});
    predictionOptions = std::make_shared<MLPredictionOptions>();
    predictionOptions->outputBackings["speaker_preds"] = predsBacking;
    predictionOptions->outputBackings["speaker_preds_10ms"] = hiresBacking;
    if (embsBacking) predictionOptions->outputBackings["chunk_pre_encode_embs"] = embsBacking;
}

// Tries the prediction with the output buffers first. Any exception is taken as a rejection of
// them: they are dropped and the same input is tried once more, and an error from that second
// attempt goes to the caller. The method is const yet changes the options, which it reaches
// through a shared pointer.
std::unique_ptr<MLFeatureProvider> Nemotron3Models::predict(const MLFeatureProvider& input) const {
    try {
        return model->prediction(input, *predictionOptions);
    } catch (...) {
        // With no backings left a second attempt would be identical, so the error is passed on as
        // it is.
        if (predictionOptions->outputBackings.empty()) throw;
        logger().warning("Output backings rejected (" +
                         platform::foundation::localizedDescription(std::current_exception()) +
                         "); retrying without them");
    }
    // The options are shared by every copy of this set, so later steps skip
    // the backings too instead of failing once per step.
    predictionOptions->outputBackings.clear();
    return model->prediction(input, *predictionOptions);
}

namespace {

// The result's array of the output, or else its buffer, but only while the
// options still hand that buffer to the prediction: once the backings were
// rejected, the buffer holds an earlier step's values (or zeros) and a
// missing output is the step's failure.
std::shared_ptr<MLMultiArray> resultArray(const MLFeatureProvider& result, const std::string& name,
                                          const std::shared_ptr<MLMultiArray>& backing,
                                          const MLPredictionOptions& options) {
    if (auto value = result.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
    if (backing && options.outputBackings.contains(name)) return backing;
    throw Nemotron3Error::inferenceFailed("Missing " + name + " output");
}

} // namespace

// Runs one step on the unsplit graph. The cache, FIFO and chunk go in as separate padded arrays,
// each with a length that tells the network how many of its rows are real. chunkLength arrives in
// mel frames, while the length in the output is in encoder frames.
Nemotron3Models::Output Nemotron3Models::run(const std::vector<float>& chunk, int chunkLength,
                                             const Nemotron3StreamingState& state, const Nemotron3Config&) const {
    Output output;
    auto clock = Clock::now();
    copyPadded(chunk, *chunkArray);
    copyPadded(state.spkcache, *spkcacheArray);
    copyPadded(state.fifo, *fifoArray);
    static_cast<std::int32_t*>(chunkLengthArray->dataPointer())[0] = chunkLength;
    static_cast<std::int32_t*>(spkcacheLengthArray->dataPointer())[0] = state.spkcacheLength;
    static_cast<std::int32_t*>(fifoLengthArray->dataPointer())[0] = state.fifoLength;
    const MLDictionaryFeatureProvider input(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"chunk", chunkArray},
                                                             {"chunk_lengths", chunkLengthArray},
                                                             {"spkcache", spkcacheArray},
                                                             {"spkcache_lengths", spkcacheLengthArray},
                                                             {"fifo", fifoArray},
                                                             {"fifo_lengths", fifoLengthArray}});
    output.inputPrepSeconds = secondsSince(clock);
    clock = Clock::now();
    const auto result = predict(input);
    output.predictSeconds = secondsSince(clock);
    clock = Clock::now();
    const auto preds = resultArray(*result, "speaker_preds", predsBacking, *predictionOptions);
    const auto hires = resultArray(*result, "speaker_preds_10ms", hiresBacking, *predictionOptions);
    // This output exists as a backing only in the unsplit configuration; otherwise the result
    // itself must contain it or the step fails.
    const auto embs = resultArray(*result, "chunk_pre_encode_embs", embsBacking, *predictionOptions);
    output.predictions = floats(*preds);
    output.highResPredictions = floats(*hires);
    output.chunkEmbeddings = floats(*embs);
    // Division rounded up, so a partly filled group still counts as a frame: with a subsampling
    // factor of 8, 24 mel frames give 3 and 25 give 4.
    output.chunkLength = (chunkLength + Nemotron3Config::subsamplingFactor - 1) / Nemotron3Config::subsamplingFactor;
    output.readbackSeconds = secondsSince(clock);
    return output;
}

// Runs one step on the split graph, which takes a single packed sequence instead of three arrays
// with lengths. The chunk buffer must hold the full window even when chunkLength is smaller,
// because the whole window is projected and only the valid rows are packed afterwards.
Nemotron3Models::Output Nemotron3Models::runSplit(const std::vector<float>& chunk, int chunkLength,
                                                  const Nemotron3StreamingState& state,
                                                  const Nemotron3Config& config) const {
    if (!packedArray || !attnBiasArray || !outputMaskArray || !preEncodeProjection)
        throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
    constexpr int rowWidth = Nemotron3Config::subsamplingFactor * Nemotron3Config::melFeatures;
    constexpr int dims = Nemotron3Config::preEncoderDims;
    const int encFrames = config.chunkEncFrames();
    const int packed = config.packedFrames();
    // The matrix product reads encFrames × rowWidth values from the chunk unchecked, so a shorter
    // buffer would be read past its end.
    if (chunk.size() < static_cast<std::size_t>(encFrames) * rowWidth)
        throw Nemotron3Error::invalidState("runSplit needs " + std::to_string(encFrames * rowWidth) +
                                           " chunk values, got " + std::to_string(chunk.size()));
    Output output;
    auto clock = Clock::now();
    output.chunkEmbeddings.assign(static_cast<std::size_t>(encFrames) * dims, 0.0f);
    // The mel values are time-major, so subsamplingFactor consecutive frames already lie side by
    // side and form one row of rowWidth values without any copying. An encFrames × rowWidth matrix
    // times a rowWidth × dims matrix gives one embedding row per encoder frame. The factor 0.0
    // before the result makes the product overwrite it.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, encFrames, dims, rowWidth, 1.0f, chunk.data(), rowWidth,
                preEncodeProjection->data(), dims, 0.0f, output.chunkEmbeddings.data(), dims);

    const int valid = (chunkLength + Nemotron3Config::subsamplingFactor - 1) / Nemotron3Config::subsamplingFactor;
    // The clamp bounds the copy below to rows that were computed. The unclamped count is what the
    // output reports as its length.
    const int chunkRows = std::clamp(valid, 0, encFrames);
    auto* packedData = static_cast<float*>(packedArray->dataPointer());
    std::size_t at = 0;
    // Places rows directly behind the previous ones, with no padding between cache, FIFO and
    // chunk. The state updater finds each part's predictions by adding up the lengths, so this
    // order must stay. The three counts together must not exceed the packed frames, as the copy
    // does not check.
    const auto append = [&](const float* rows, int count) {
        std::memcpy(packedData + at, rows, static_cast<std::size_t>(count) * dims * sizeof(float));
        at += static_cast<std::size_t>(count) * dims;
    };
    append(state.spkcache.data(), state.spkcacheLength);
    append(state.fifo.data(), state.fifoLength);
    append(output.chunkEmbeddings.data(), chunkRows);
    // Clears what a longer earlier step may have left behind the last row.
    std::fill(packedData + at, packedData + static_cast<std::size_t>(packed) * dims, 0.0f);
    const int occupied = static_cast<int>(at / dims);
    auto* bias = static_cast<float*>(attnBiasArray->dataPointer());
    auto* mask = static_cast<float*>(outputMaskArray->dataPointer());
    for (int i = 0; i < packed; ++i) {
        // With 100 cache rows, 20 FIFO rows and 10 chunk rows, positions 0 to 129 get bias 0 and
        // mask 1 and all later ones −30000 and 0. The bias stays finite even in half precision,
        // whose largest value is 65504.
        bias[i] = i < occupied ? 0.0f : -30000.0f;
        mask[i] = i < occupied ? 1.0f : 0.0f;
    }
    const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"packed", packedArray}, {"attn_bias", attnBiasArray}, {"output_mask", outputMaskArray}});
    output.inputPrepSeconds = secondsSince(clock);
    clock = Clock::now();
    const auto result = predict(input);
    output.predictSeconds = secondsSince(clock);
    clock = Clock::now();
    output.predictions = floats(*resultArray(*result, "speaker_preds", predsBacking, *predictionOptions));
    output.highResPredictions = floats(*resultArray(*result, "speaker_preds_10ms", hiresBacking, *predictionOptions));
    output.chunkLength = valid;
    output.readbackSeconds = secondsSince(clock);
    return output;
}

// Reads element by element and leaves strides and element type to the array. It is slower than a
// block copy but works where floats cannot use one.
std::vector<float> Nemotron3Models::floatsViaSubscript(const MLMultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

// Copies whole blocks where the memory layout allows it and otherwise goes through
// floatsViaSubscript. The result has no padding, so callers can index it by shape alone.
std::vector<float> Nemotron3Models::floats(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    std::int64_t n = 1;
    for (const std::int64_t dimension : shape) n *= dimension;
    // A zero dimension gives an empty vector, and an array without dimensions a single 0, since
    // the product starts at 1. Leaving here also keeps back() from being called on empty strides.
    if (shape.empty() || n == 0) return std::vector<float>(static_cast<std::size_t>(n));
    if (strides.back() != 1) return floatsViaSubscript(array, n);
    const bool isFloat32 = array.dataType() == MLMultiArrayDataType::float32;
    const std::size_t rank = shape.size();
    // Leading dimensions of 1 add nothing to the offset, so the array can be treated as a matrix.
    if (rank >= 2 && std::all_of(shape.begin(), shape.end() - 2, [](std::int64_t d) { return d == 1; })) {
        if (!isFloat32) return floatsViaSubscript(array, n);
        const std::int64_t rows = shape[rank - 2];
        const std::int64_t columns = shape[rank - 1];
        const std::int64_t rowStride = strides[rank - 2];
        std::vector<float> values(static_cast<std::size_t>(n));
        const auto* source = static_cast<const float*>(array.dataPointer());
        // Rows may be padded in memory, so each is copied by its own stride. For shape {1, 3, 4}
        // with a row stride of 8, four floats each are taken from offsets 0, 8 and 16 and land at
        // 0, 4 and 8.
        for (std::int64_t r = 0; r < rows; ++r)
            std::memcpy(values.data() + r * columns, source + r * rowStride,
                        static_cast<std::size_t>(columns) * sizeof(float));
        return values;
    }
    // Reached by one-dimensional arrays and by those with a leading dimension above 1; a single
    // copy is right only if no dimension is padded.
    if (strides == MLMultiArray::contiguousStrides(shape) && isFloat32) {
        const auto* source = static_cast<const float*>(array.dataPointer());
        return std::vector<float>(source, source + n);
    }
    return floatsViaSubscript(array, n);
}

} // namespace korvane
