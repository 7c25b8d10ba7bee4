/*
 * Runs the recurrent speech model over 16 kHz audio and turns its probabilities into results,
 * segments and slices. Arrays, files and buffers all end in processChunkLocked, which shapes one
 * chunk, has predict feed it to the model with the recurrent state, and packs the state for the
 * next chunk into the result. The mutex is taken once, by the outermost call that runs the model;
 * the Locked methods, runModel and predict expect it held because they share the pooled input
 * buffers. Segmentation is handed to VadSpeechSegmentation, which works on plain values and needs
 * no lock.
 */
#include "Korvane/VAD/VadManager.h"

#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/Shared/Elapsed.h"
#include "Korvane/VAD/VadError.h"
#include "Korvane/VAD/VadSpeechSegmentation.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace korvane {

namespace {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// With 64 context samples before 4096 new ones, a model step reads 4160 values.
constexpr std::int64_t audioInputLength = VadState::contextLength + VadManager::chunkSize;

std::string lowercased(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Zeroes the first `length` elements of a Float32 array with unit inner
// stride and copies up to `length - offset` values in at `offset`.
void fill(MLMultiArray& array, std::int64_t length, std::int64_t offset, const std::vector<float>& values,
          std::size_t maxValues) {
    // Writing floats through the raw pointer is valid only for Float32 storage, so an array of
    // another type is left untouched.
    if (array.dataType() != MLMultiArrayDataType::float32) return;
    const std::int64_t capacity = std::min(length, array.count());
    auto* data = static_cast<float*>(array.dataPointer());
    // Clearing comes first because a reused buffer can still hold earlier values, and a short or
    // empty `values` would leave them in place.
    std::fill(data, data + capacity, 0.0f);
    if (offset >= capacity) return;
    // The smallest limit wins: 10 values with a maximum of 64 and room for 4160 copy 10, and the
    // rest stays zero.
    const std::size_t count = std::min({values.size(), maxValues, static_cast<std::size_t>(capacity - offset)});
    std::copy_n(values.begin(), count, data + offset);
}

// Copies at most `count` elements through value(), so it needs no check of the element type. A
// shorter array gives a shorter vector, and fill pads the gap with zeros when the state is fed
// back.
std::vector<float> leadingValues(const MLMultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(std::min(count, array.count())));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    return values;
}

} // namespace

VadManager::VadManager(VadConfig config, const DownloadProgressHandler& progressHandler) : config_(config) {
    // The clock starts before the load, so the logged time includes whatever downloading the hub
    // has to do.
    const auto start = std::chrono::steady_clock::now();
    // Without an application-support folder there is no place for models:
    // the folder's error is passed on rather than guessing another place.
    loadModel(MLModelConfigurationUtils::defaultModelsDirectory(), progressHandler);
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", secondsSince(start));
    logger_.info("VAD system initialized in " + std::string(elapsed) + "s");
}

VadManager::VadManager(VadConfig config, const fs::path& modelDirectory, const DownloadProgressHandler& progressHandler)
    : config_(config) {
    const auto start = std::chrono::steady_clock::now();
    loadModel(modelDirectory / "Models", progressHandler);
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", secondsSince(start));
    logger_.info("VAD system initialized in " + std::string(elapsed) + "s");
}

// Null is accepted here; isAvailable then returns false and the first chunk to be scored throws.
VadManager::VadManager(VadConfig config, std::shared_ptr<const platform::coreml::MLModel> vadModel)
    : config_(config), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

bool VadManager::isAvailable() const {
    // This is the mutex the model steps hold, so the call waits while a chunk or a whole array is
    // being processed.
    std::lock_guard lock(mutex_);
    return vadModel_ != nullptr;
}

// Called from constructors only, before another thread can reach the object, which is why
// vadModel_ is written without the mutex. Hub errors pass through unchanged.
void VadManager::loadModel(const fs::path& modelFolder, const DownloadProgressHandler& progressHandler) {
    const std::set<std::string>& required = ModelNames::VAD::requiredModels();
    const ModelHub::LoadedModels models =
        ModelHub::loadModels(Repo::vad, std::vector<std::string>(required.begin(), required.end()), modelFolder,
                             config_.computeUnits, std::nullopt, DownloadConfig::defaultConfig, progressHandler);
    vadModel_ = detectorModel(models, logger_);
}

std::shared_ptr<const platform::coreml::MLModel> VadManager::detectorModel(const ModelHub::LoadedModels& models,
                                                                           const AppLogger& logger) {
    const auto found = models.find(std::string(ModelNames::VAD::sileroVadFile));
    // An entry that exists but holds null counts as missing, so the returned model is never null.
    if (found == models.end() || found->second == nullptr) {
        logger.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    logger.info("VAD model loaded successfully");
    return found->second;
}

// Consecutive calls are linked only if the caller passes the previous result's outputState back
// in; otherwise each chunk starts from the initial state.
VadResult VadManager::processChunk(const std::vector<float>& samples, const std::optional<VadState>& inputState) {
    std::lock_guard lock(mutex_);
    return processChunkLocked(samples, inputState.value_or(VadState::initial()));
}

// Needs mutex_ held. It exists apart from processChunk because std::mutex is not recursive, and
// processAudioSamplesLocked calls it repeatedly under one lock.
VadResult VadManager::processChunkLocked(const std::vector<float>& samples, const VadState& state) {
    if (vadModel_ == nullptr) throw VadError::notInitialized();
    const auto start = std::chrono::steady_clock::now();

    std::vector<float> chunk(samples.begin(), samples.begin() + std::min<std::size_t>(samples.size(), chunkSize));
    // Padding repeats the last sample: 1000 samples are followed by 3096 copies of number 1000.
    chunk.resize(chunkSize, samples.empty() ? 0.0f : chunk.back());
    // The context comes from the padded chunk, so after a short chunk it can consist partly or
    // wholly of padding.
    std::vector<float> context(chunk.end() - VadState::contextLength, chunk.end());

    StepOutput output = runModel(chunk, state);
    VadResult result;
    result.probability = output.probability;
    // The comparison is inclusive: a probability equal to the threshold counts as voice.
    result.isVoiceActive = output.probability >= config_.defaultThreshold;
    result.processingTime = secondsSince(start);
    result.outputState = VadState{std::move(output.hiddenState), std::move(output.cellState), std::move(context)};
    return result;
}

// Turns a standard exception from the step into a modelProcessingFailed whose detail is its what()
// text. The notInitialized check sits outside, in processChunkLocked, and so keeps its own kind.
VadManager::StepOutput VadManager::runModel(const std::vector<float>& chunk, const VadState& state) {
    try {
        return predict(chunk, state);
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

VadManager::StepOutput VadManager::predict(const std::vector<float>& chunk, const VadState& state) {
    const auto audio =
        memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, audioInputLength}, MLMultiArrayDataType::float32);
    const auto hidden =
        memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, VadState::stateLength}, MLMultiArrayDataType::float32);
    const auto cell =
        memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, VadState::stateLength}, MLMultiArrayDataType::float32);

    // The audio array holds the context first and the chunk behind it.
    fill(*audio, audioInputLength, 0, state.context, VadState::contextLength);
    // The chunk has to be copied after the fill above, which zeroes all 4160 values and would wipe
    // it. The count test keeps `room` from wrapping around, as it is an unsigned difference.
    if (audio->dataType() == MLMultiArrayDataType::float32 && audio->count() > VadState::contextLength) {
        const std::size_t room = static_cast<std::size_t>(std::min(audio->count(), audioInputLength)) -
                                 static_cast<std::size_t>(VadState::contextLength);
        std::copy_n(chunk.begin(), std::min({chunk.size(), room, static_cast<std::size_t>(chunkSize)}),
                    static_cast<float*>(audio->dataPointer()) + VadState::contextLength);
    }
    fill(*hidden, VadState::stateLength, 0, state.hiddenState, VadState::stateLength);
    fill(*cell, VadState::stateLength, 0, state.cellState, VadState::stateLength);

    const platform::coreml::MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", cell}});
    const std::unique_ptr<platform::coreml::MLFeatureProvider> output = vadModel_->prediction(input);

    const auto probability = featureValue(*output, {"vad_output"});
    // The array is tested for being empty as well as missing, since value(0) is read from it
    // below.
    if (probability == nullptr || probability->count() == 0) {
        logger_.error("No vad output found");
        throw VadError::modelProcessingFailed("No VAD output");
    }
    const auto newHidden = featureValue(*output, {"new_hidden_state"});
    if (newHidden == nullptr) {
        logger_.error("No new hidden state output found");
        throw VadError::modelProcessingFailed("No new hidden state output");
    }
    const auto newCell = featureValue(*output, {"new_cell_state"});
    if (newCell == nullptr) {
        logger_.error("No new cell state output found");
        throw VadError::modelProcessingFailed("No new cell state output");
    }
    return {static_cast<float>(probability->value(0)), leadingValues(*newHidden, VadState::stateLength),
            leadingValues(*newCell, VadState::stateLength)};
}

std::shared_ptr<MLMultiArray> VadManager::featureValue(const platform::coreml::MLFeatureProvider& features,
                                                       std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        if (const auto value = features.featureValue(name); value && value->multiArrayValue() != nullptr)
            return value->multiArrayValue();
    // Second pass, for models whose output names carry extra text or other case: "vad_output" also
    // matches "VAD_Output_1". Exact names go first so that a longer name cannot take the place of
    // the right one.
    const std::set<std::string> featureNames = features.featureNames();
    for (std::string_view name : names) {
        const std::string wanted = lowercased(name);
        for (const std::string& featureName : featureNames) {
            if (lowercased(featureName).find(wanted) == std::string::npos) continue;
            if (const auto value = features.featureValue(featureName); value && value->multiArrayValue() != nullptr)
                return value->multiArrayValue();
            // Only the first containing name, in the set's sorted order, is tried; if it holds no
            // array, the search moves on to the next wanted name.
            break;
        }
    }
    return nullptr;
}

std::vector<VadResult> VadManager::processAudioSamples(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    return processAudioSamplesLocked(samples);
}

std::vector<VadResult> VadManager::processAudioSamplesLocked(const std::vector<float>& samples) {
    std::vector<VadResult> results;
    // Empty audio returns before the model is looked at, so it gives no results rather than an
    // error even without a model.
    if (samples.empty()) return results;
    // Rounds up: 10000 samples give (10000 + 4095) / 4096 = 3 results, for pieces of 4096, 4096
    // and 1808 samples.
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    // Each call starts afresh, so separate arrays do not influence each other.
    VadState state = VadState::initial();
    std::vector<float> piece;
    for (std::size_t start = 0; start < samples.size(); start += chunkSize) {
        const std::size_t end = std::min(samples.size(), start + chunkSize);
        piece.assign(samples.begin() + static_cast<std::ptrdiff_t>(start),
                     samples.begin() + static_cast<std::ptrdiff_t>(end));
        results.push_back(processChunkLocked(piece, state));
        // Copied rather than moved, because the result handed to the caller keeps its own state.
        // An exception in a later chunk discards the results gathered so far.
        state = results.back().outputState;
    }
    return results;
}

std::vector<VadResult> VadManager::process(const std::vector<float>& samples) {
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const fs::path& audioFile) {
    return processAudioSamples(audioConverter_.resampleAudioFile(audioFile));
}

std::vector<VadResult> VadManager::process(const platform::audio::PcmBuffer& buffer) {
    return processAudioSamples(audioConverter_.resampleBuffer(buffer));
}

// The stream advances by the samples passed in, not by the padded length: 1000 samples move it by
// 1000. The caller's state is only read, so it is unchanged if the model step throws.
VadStreamResult VadManager::processStreamingChunk(const std::vector<float>& samples, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    std::lock_guard lock(mutex_);
    const VadResult chunk = processChunkLocked(samples, state.modelState);
    return VadSpeechSegmentation::advanceStream(state, chunk.outputState, chunk.probability,
                                                static_cast<std::int64_t>(samples.size()), config_.defaultThreshold,
                                                config, returnSeconds, timeResolution);
}

// Judges the probabilities anew and ignores isVoiceActive, as `config` may set a different
// threshold. It takes no lock because it reads only its arguments and config_.
std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const VadResult& result : results) probabilities.push_back(result.probability);
    return VadSpeechSegmentation::segmentSpeech(probabilities, totalSamples,
                                                config.speechThreshold(config_.defaultThreshold), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<float>& samples,
                                                  const VadSegmentationConfig& config) {
    // The lock is released once this returns. Passing the true sample count below keeps the last
    // chunk's padding out of the segments.
    const std::vector<VadResult> results = processAudioSamples(samples);
    return segmentSpeech(results, static_cast<std::int64_t>(samples.size()), config);
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(const std::vector<float>& samples,
                                                               const VadSegmentationConfig& config) {
    return VadSpeechSegmentation::sliceSamples(samples, segmentSpeech(samples, config));
}

} // namespace korvane
