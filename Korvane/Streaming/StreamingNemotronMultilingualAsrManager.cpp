/*
 * Manages a multilingual streaming recognizer: it loads a set of Core ML models, buffers incoming
 * samples, cuts them into fixed-size chunks and turns the collected token ids into text. Models
 * must be loaded before process or finish is called. process decodes whole chunks only; finish
 * pads the remainder with silence, returns the text and clears the collected tokens, while reset
 * also restores the caches and decoder state. mutex_ guards the stream state, and the Locked
 * helpers expect their caller to hold it.
 */
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/Streaming/EncoderCacheManager.h"
#include "Korvane/Streaming/NemotronVocabularyBias.h"
#include "Korvane/Streaming/StreamingAsrUtils.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLState.h"
#include "Korvane/Streaming/NemotronStreamingShared.h"

#include <utility>

namespace korvane {

using nemotronstreaming::projectionWidth;

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLPredictionOptions;

namespace {

// Compiled bundle names of the decode-step models a variant may carry.
constexpr std::string_view multilingualEncoderFile = "encoder.mlmodelc";
constexpr std::string_view multilingualDecoderFile = "decoder.mlmodelc";
constexpr std::string_view multilingualJointFile = "joint.mlmodelc";
constexpr std::string_view multilingualDecoderJointFile = "decoder_joint.mlmodelc";
constexpr std::string_view decoderJointArgmaxFile = "decoder_joint_argmax.mlmodelc";
constexpr std::string_view decoderJointNoEncProjFile = "decoder_joint_noencproj.mlmodelc";
constexpr std::string_view jointNoEncProjBatchedFile = "joint_noencproj_batched.mlmodelc";

// Builds the error without throwing it, so the throw stays visible at the call. loadModels asks
// for the long form, preloadShared for the short one.
ASRError refusal(bool longForm) {
    std::string message = "Nemotron multilingual int8 streaming models require Apple Silicon (ANE).";
    if (longForm) message += " Intel Macs are not supported.";
    return ASRError::unsupportedPlatform(std::move(message));
}

// Turns a failed allocation into null. The arrays made this way are reusable buffers, and failing
// to get one does not abort loading.
std::shared_ptr<MLMultiArray> tryArray(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
    try {
        return EncoderCacheManager::createZeroArray(shape, type);
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

// lastToken_ and currentPromptId_ read config_, so config_ must be declared before them in the
// class. Both are set again when models are loaded.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<MLModelConfiguration> configuration)
    : logger_("NemotronMultilingualStreaming"),
      mlConfiguration_(configuration ? *configuration
                                     : MLModelConfigurationUtils::defaultConfiguration(
                                           platform::coreml::MLComputeUnits::cpuAndNeuralEngine)),
      lastToken_(static_cast<std::int32_t>(config_.blankIdx)),
      currentPromptId_(static_cast<std::int32_t>(config_.defaultPromptId)) {}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

// makePredictionOptions gives these outputs no backing array. A backing is one array reused by
// successive predictions, so a value that has to survive as input to the next call would be
// overwritten there. The set is built once, on first use.
const std::set<std::string, std::less<>>& StreamingNemotronMultilingualAsrManager::loopbackOutputNames() {
    static const std::set<std::string, std::less<>> names{"h_out",          "c_out",         "cache_channel_out",
                                                          "cache_time_out", "cache_len_out", "mel_cache_out"};
    return names;
}

// Loads everything into a local set and returns it, leaving managers untouched. The result can be
// passed to loadFromShared of several managers, which then share the same constant models. Only
// the encoder is required here; whether the others form a usable decoder is checked by
// requireReady.
SharedNemotronMultilingualModels
StreamingNemotronMultilingualAsrManager::preloadShared(const fs::path& folder,
                                                       std::optional<MLModelConfiguration> configuration) {
    if (!PlatformSupport::canRunModelsOnThisHost()) throw refusal(false);
    SharedNemotronMultilingualModels set;
    set.mlConfiguration =
        configuration
            ? *configuration
            : MLModelConfigurationUtils::defaultConfiguration(platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    set.config = NemotronMultilingualStreamingConfig(folder / "metadata.json");
    // The configuration must be read first, because the tokenizer needs its language tag ids.
    set.tokenizer =
        std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", set.config.langTagTokenIds);
    auto load = [&](std::string_view file) {
        return std::make_shared<const MLModel>(folder / std::string(file), set.mlConfiguration);
    };
    // A missing bundle gives null, but an exception while loading one that exists leaves
    // preloadShared, so a damaged optional model is not mistaken for an absent one.
    auto loadIfPresent = [&](std::string_view file) -> Model {
        return fs::exists(folder / std::string(file)) ? load(file) : nullptr;
    };
    set.encoder = load(multilingualEncoderFile);
    set.decoder = loadIfPresent(multilingualDecoderFile);
    set.joint = loadIfPresent(multilingualJointFile);
    set.decoderJoint = loadIfPresent(multilingualDecoderJointFile);
    set.decoderJointArgmax = loadIfPresent(decoderJointArgmaxFile);
    set.decoderJointNoEncProj = loadIfPresent(decoderJointNoEncProjFile);
    set.jointNoEncProjBatched = loadIfPresent(jointNoEncProjBatchedFile);
    // An encoder counts as stateful when its description declares at least one state;
    // loadFromSharedLocked uses this to decide whether to create a state object.
    set.encoderIsStateful = !set.encoder->modelDescription().stateDescriptionsByName.empty();
    return set;
}

// The set is read completely before any member changes, so a folder that fails to load leaves the
// earlier models in place. The lock is held throughout, and calls from other threads that need it
// wait for the load.
void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    if (!PlatformSupport::canRunModelsOnThisHost()) throw refusal(true);
    const SharedNemotronMultilingualModels set = preloadShared(folder, mlConfiguration_);
    loadFromSharedLocked(set);
    modelDirectory_ = folder;
}

// Adopts models that are already in memory. The models are shared, while caches, decoder state and
// buffers are created for this manager alone.
void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& models) {
    std::lock_guard lock(mutex_);
    loadFromSharedLocked(models);
}

// The order matters: config_ comes first because the ids, mel extractors, cache shapes and step
// buffers are derived from it, and encoder_ must be set before its state is made.
void StreamingNemotronMultilingualAsrManager::loadFromSharedLocked(const SharedNemotronMultilingualModels& models) {
    mlConfiguration_ = models.mlConfiguration;
    config_ = models.config;
    // The configuration reader keeps both ids within 32 bits.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
    prefetchMelExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
    encoder_ = models.encoder;
    decoder_ = models.decoder;
    joint_ = models.joint;
    decoderJoint_ = models.decoderJoint;
    decoderJointArgmax_ = models.decoderJointArgmax;
    decoderJointNoEncProj_ = models.decoderJointNoEncProj;
    jointNoEncProjBatched_ = models.jointNoEncProjBatched;
    tokenizer_ = models.tokenizer;
    // The second dimension of the encoder_proj input is the batch length the model accepts: a
    // shape of [1, 8, 640] gives 8. A shape with fewer than two dimensions, or with a second
    // dimension below 1, is ignored.
    if (jointNoEncProjBatched_) {
        const auto& inputs = jointNoEncProjBatched_->modelDescription().inputDescriptionsByName;
        if (const auto found = inputs.find("encoder_proj");
            found != inputs.end() && found->second.type == platform::coreml::MLFeatureType::multiArray) {
            const auto& shape = found->second.multiArrayConstraint.shape;
            if (shape.size() >= 2 && shape[1] >= 1) jointNoEncProjBatchedK_ = shape[1];
        }
    }
    encoderIsStateful_ = models.encoderIsStateful;
    // Assigning null here matters when a stateful encoder is replaced by one without state, since
    // resetStates creates a state but does not clear an old one.
    encoderState_ =
        (encoderIsStateful_ && encoder_ && PlatformSupport::hasIOS18Runtime()) ? encoder_->makeState() : nullptr;
    resetStates();
    // Backing arrays are sized from a model's own outputs, so the options have to be rebuilt
    // whenever the models change.
    encoderOptions_ = makePredictionOptions(encoder_);
    decoderOptions_ = makePredictionOptions(decoder_);
    jointOptions_ = makePredictionOptions(joint_);
    decoderJointOptions_ = makePredictionOptions(decoderJoint_);
    decoderJointArgmaxOptions_ = makePredictionOptions(decoderJointArgmax_);
    decoderJointNoEncProjOptions_ = makePredictionOptions(decoderJointNoEncProj_);
    jointNoEncProjBatchedOptions_ = makePredictionOptions(jointNoEncProjBatched_);
    encoderStepBuf_ = tryArray({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32);
    encoderProjStepBuf_ = tryArray({1, 1, projectionWidth}, MLMultiArrayDataType::float32);
    // A failed allocation keeps the buffer already held instead of replacing it with null.
    if (auto token = tryArray({1, 1}, MLMultiArrayDataType::int32)) tokenInputBuf_ = std::move(token);
    if (auto length = tryArray({1}, MLMultiArrayDataType::int32)) {
        // The array starts as zeros and has a single element, the token count; it is set to 1 once
        // here.
        length->setValue(0, 1);
        tokenLenBuf_ = std::move(length);
    }
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config_.chunkMs) +
                 "ms chunks).");
}

// Preallocates an array for each output whose size is fixed, so that predictions need not allocate
// them again. A later prediction may overwrite such an array, so its contents must be used or
// copied before the model runs again.
std::optional<MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(const Model& model) {
    if (!model) return std::nullopt;
    MLPredictionOptions options;
    const auto& description = model->modelDescription();
    for (const std::string& name : description.outputNames) {
        if (loopbackOutputNames().contains(name)) continue;
        const auto found = description.outputDescriptionsByName.find(name);
        if (found == description.outputDescriptionsByName.end() ||
            found->second.type != platform::coreml::MLFeatureType::multiArray)
            continue;
        const auto& constraint = found->second.multiArrayConstraint;
        // Fixed means a non-empty shape, no flexible shape constraint and only positive
        // dimensions. [1, 1, 640] qualifies, while [1, 0, 640] does not and gets no backing.
        bool fixed = !constraint.shape.empty() && constraint.shapeConstraint.type ==
                                                      platform::coreml::MLMultiArrayShapeConstraint::Type::unspecified;
        for (const std::int64_t dimension : constraint.shape) fixed = fixed && dimension > 0;
        if (!fixed) continue;
        if (auto array = tryArray(constraint.shape, constraint.dataType)) options.outputBackings.emplace(name, array);
    }
    // With no backing at all the options would carry nothing, so the model is treated as having
    // none, which hasPredictionOptions then reports as false.
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

// One of the three combined models is enough; otherwise the separate decoder and joint are both
// needed. jointNoEncProjBatched_ alone does not count.
bool StreamingNemotronMultilingualAsrManager::hasDecodePath() const {
    return decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_ || (decoder_ && joint_);
}

// Decoding chunks works without a tokenizer, but finish needs one to turn ids into text, hence the
// flag.
void StreamingNemotronMultilingualAsrManager::requireReady(bool needTokenizer) const {
    if (!melExtractor_ || !encoder_ || !hasDecodePath() || (needTokenizer && !tokenizer_))
        throw ASRError::notInitialized();
}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    std::lock_guard lock(mutex_);
    return appendTerminalPunctuation_;
}

// Read at the end of finishLocked, so a change applies from the next finish on. Text from
// getPartialTranscript is not affected.
void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool on) {
    std::lock_guard lock(mutex_);
    appendTerminalPunctuation_ = on;
}

// Only buffers the audio. Decoding waits for the next process or finish call.
void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

std::string StreamingNemotronMultilingualAsrManager::process(const platform::audio::PcmBuffer& buffer,
                                                             std::stop_token stopToken) {
    std::vector<float> samples;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples);
    return process(std::span<const float>(samples), std::move(stopToken));
}

// The returned string is empty on success; text is read through getPartialTranscript or finish. An
// empty span is useful too, as it decodes whole chunks left by appendAudio or by a cancelled call.
std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples,
                                                             std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    requireReady(false);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    decodeBufferedChunks(stopToken);
    return {};
}

// Decodes from audioBufferOffset_ while a whole chunk is available. With 2.5 chunks buffered, the
// first is passed along with the second as lookahead, the second goes without lookahead, and the
// half stays for later. Cancellation is checked between chunks and leaves the undecoded samples in
// place.
void StreamingNemotronMultilingualAsrManager::decodeBufferedChunks(const std::stop_token& stopToken) {
    const auto chunkSamples = static_cast<std::size_t>(config_.chunkSamples());
    // The subtraction is unsigned, so the offset must never exceed the buffer size.
    while (audioBuffer_.size() - audioBufferOffset_ >= chunkSamples) {
        if (stopToken.stop_requested()) throw CancellationError();
        const std::span<const float> buffered(audioBuffer_);
        const auto chunk = buffered.subspan(audioBufferOffset_, chunkSamples);
        // Lookahead is offered only when the following chunk is complete, so next is either a full
        // chunk or absent.
        std::optional<std::span<const float>> next;
        if (audioBuffer_.size() - audioBufferOffset_ >= 2 * chunkSamples)
            next = buffered.subspan(audioBufferOffset_ + chunkSamples, chunkSamples);
        processChunkTracked(chunk, next);
        // Moved only after the chunk has returned normally; an exception leaves it at the head of
        // the buffer for the next call.
        audioBufferOffset_ += chunkSamples;
        // Consumed samples stay until the offset passes 16 chunks, so that
        // appends stay cheap and the buffer is compacted rarely.
        if (audioBufferOffset_ > 16 * chunkSamples) {
            // Starting from offset zero, this is first reached after the 17th chunk and removes
            // all 17 at once. It invalidates the chunk and next spans, so it must stay after their
            // last use.
            audioBuffer_.erase(audioBuffer_.begin(),
                               audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
            audioBufferOffset_ = 0;
        }
    }
}

std::string StreamingNemotronMultilingualAsrManager::finish(std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    return finishLocked(stopToken).text;
}

StreamingNemotronMultilingualAsrManager::FinishResult
StreamingNemotronMultilingualAsrManager::finishWithTokenTimings(std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    return finishLocked(stopToken);
}

// Drains the audio, settles any open rescue span, decodes the ids, then saves the results before
// clearing the token lists. Encoder caches and processedChunks_ are not reset here; reset does
// that.
StreamingNemotronMultilingualAsrManager::FinishResult
StreamingNemotronMultilingualAsrManager::finishLocked(const std::stop_token& stopToken) {
    if (stopToken.stop_requested()) throw CancellationError();
    requireReady(true);
    // Every whole chunk first: audio buffered without a following process
    // call would otherwise be lost behind the first one.
    decodeBufferedChunks(stopToken);
    const auto chunkSamples = static_cast<std::size_t>(config_.chunkSamples());
    // Less than one chunk is left at this point, so the resize only adds zeros. With chunks of
    // 1000 samples and 300 left, 700 zeros follow. Audio that ends on a chunk boundary gets no
    // extra chunk.
    if (audioBuffer_.size() > audioBufferOffset_) {
        audioBuffer_.resize(audioBufferOffset_ + chunkSamples, 0.0f);
        processChunkTracked(std::span<const float>(audioBuffer_).subspan(audioBufferOffset_, chunkSamples),
                            std::nullopt);
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
    }
    // This must precede the decode below, so that any change the closing span makes to the token
    // ids reaches the final text.
    if (rescueTrackingActive()) {
        if (rescue_.spanOpen) closeSpanAndMaybeRescue();
        publishPartialTranscript(true);
    }
    const NemotronMultilingualDecoded decoded = tokenizer_->decode(accumulatedTokenIds_);
    // The first language found is kept: later detections do not replace it, and it outlasts finish
    // until a reset.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    // Saved before the lists are cleared, because lastDecodeStats reads these values after finish
    // has returned.
    lastFinishTokenCount_ = static_cast<std::int64_t>(accumulatedTokenIds_.size());
    lastFinishDetectedLanguage_ = firstDetectedLanguage_ ? firstDetectedLanguage_ : decoded.detectedLanguage;
    lastFinishProcessedChunks_ = processedChunks_;
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastDeliveredPartialText_.reset();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    FinishResult result{decoded.text, lastFinishTokenTimings_};
    // Changes only the returned text. The timings keep the tokens as decoded, so the two can
    // differ in their final punctuation.
    if (appendTerminalPunctuation_)
        result.text = tidyTerminalPunctuation(
            result.text,
            lastFinishDetectedLanguage_ ? std::optional<std::string_view>(*lastFinishDetectedLanguage_) : std::nullopt);
    return result;
}

// Decodes the ids collected so far without consuming them, and gives an empty string when no
// tokenizer is loaded. It is not const because it may fix the first detected language.
std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    if (!tokenizer_) return {};
    const NemotronMultilingualDecoded decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    return decoded.text;
}

// Covers the utterance in progress. After a finish the list is empty, as the timings were handed
// over in its result.
std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

// Describes the last finish, not the chunks decoded since then.
StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    std::lock_guard lock(mutex_);
    return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    std::lock_guard lock(mutex_);
    return firstDetectedLanguage_;
}

void StreamingNemotronMultilingualAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Drops all buffered audio and results but keeps the models loaded, so that a new stream can start
// at frame 0.
void StreamingNemotronMultilingualAsrManager::resetLocked() {
    lastDeliveredPartialText_.reset();
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    audioBufferOffset_ = 0;
    firstDetectedLanguage_.reset();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    // A failure to rebuild the states is logged and not passed on, so the caller of reset does not
    // see it as an exception.
    try {
        resetStates();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
    // Must follow resetStates, which sets lastToken_ back to blank and zeroes the decoder state
    // and would undo the seeding.
    if (useForcedPrefix_) seedForcedPrefixLogged();
}

// Puts the model side of the stream back to its start: fresh caches, zeroed decoder state and
// blank as the last token. Shapes come from config_, so it must run after a new configuration is
// stored.
void StreamingNemotronMultilingualAsrManager::resetStates() {
    lastDeliveredPartialText_.reset();
    auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    cacheChannel_ = std::move(caches.channel);
    cacheTime_ = std::move(caches.time);
    cacheLen_ = std::move(caches.len);
    // A stateful encoder keeps its context inside the state object, so replacing the cache arrays
    // alone would carry old audio into the new stream.
    if (encoder_ && PlatformSupport::hasIOS18Runtime() && !encoder_->modelDescription().stateDescriptionsByName.empty())
        encoderState_ = encoder_->makeState();
    cacheLen_->setValue(0, 1);
    melCache_.reset();
    // Prefetched encoder results belong to audio from before the reset and must not be decoded
    // after it.
    prefetchedEncoded_.reset();
    prefetchedEncoderProj_.reset();
    const std::vector<std::int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
    hState_ = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    cState_ = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
    vadConsecutiveLowChunks_ = 0;
    resetRescueState();
}

// The reset comes first because it creates caches and an encoder state from the loaded models; the
// lines below then release them. Afterwards process and finish throw notInitialized until models
// are loaded again. Other managers holding the same shared models keep them.
void StreamingNemotronMultilingualAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    resetLocked();
    melExtractor_.reset();
    prefetchMelExtractor_.reset();
    encoder_ = decoder_ = joint_ = decoderJoint_ = decoderJointArgmax_ = decoderJointNoEncProj_ =
        jointNoEncProjBatched_ = nullptr;
    encoderState_.reset();
    tokenizer_.reset();
    cacheChannel_ = cacheTime_ = cacheLen_ = melCache_ = hState_ = cState_ = nullptr;
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// Returns a copy made under the lock, so a later load does not change what the caller holds.
NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::jointNoEncProjBatchedK() const {
    std::lock_guard lock(mutex_);
    return jointNoEncProjBatchedK_;
}

// Names are the bundle names without their extension. An unknown name gives false, the same answer
// as a model without options.
bool StreamingNemotronMultilingualAsrManager::hasPredictionOptions(std::string_view modelName) const {
    std::lock_guard lock(mutex_);
    const std::pair<std::string_view, const Options*> table[] = {
        {"encoder", &encoderOptions_},
        {"decoder", &decoderOptions_},
        {"joint", &jointOptions_},
        {"decoder_joint", &decoderJointOptions_},
        {"decoder_joint_argmax", &decoderJointArgmaxOptions_},
        {"decoder_joint_noencproj", &decoderJointNoEncProjOptions_},
        {"joint_noencproj_batched", &jointNoEncProjBatchedOptions_},
    };
    for (const auto& [name, options] : table)
        if (name == modelName) return options->has_value();
    return false;
}

// This and the getters below copy one value under the lock. process holds that lock while it
// decodes, so a call from another thread waits until it is done.
std::uint64_t StreamingNemotronMultilingualAsrManager::prepNanos() const {
    std::lock_guard lock(mutex_);
    return prepNanos_;
}
std::uint64_t StreamingNemotronMultilingualAsrManager::encNanos() const {
    std::lock_guard lock(mutex_);
    return encNanos_;
}
std::uint64_t StreamingNemotronMultilingualAsrManager::decNanos() const {
    std::lock_guard lock(mutex_);
    return decNanos_;
}
std::int64_t StreamingNemotronMultilingualAsrManager::chunkCount() const {
    std::lock_guard lock(mutex_);
    return chunkCount_;
}
std::int64_t StreamingNemotronMultilingualAsrManager::vadSkipCount() const {
    std::lock_guard lock(mutex_);
    return vadSkipCount_;
}
// Starts again from zero on reset; finish copies it into the decode stats without clearing it.
std::int64_t StreamingNemotronMultilingualAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}
// Also zeroed by reset, so frame positions are relative to the last reset rather than to the last
// finish.
std::int64_t StreamingNemotronMultilingualAsrManager::absoluteFrameBase() const {
    std::lock_guard lock(mutex_);
    return absoluteFrameBase_;
}
std::int64_t StreamingNemotronMultilingualAsrManager::prefetchedChunks() const {
    std::lock_guard lock(mutex_);
    return prefetchedChunkCount_;
}

} // namespace korvane
