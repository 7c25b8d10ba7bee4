/*
 * Runs the life cycle of a streaming recognizer: loading its models, buffering audio, cutting it
 * into fixed chunks, and finishing, resetting or releasing it. Audio is converted into one sample
 * buffer; a loop takes whole chunks from its front, and finishing pads what is left and turns the
 * collected token ids into text. Public methods take the mutex once and pass the work to helpers
 * that expect it to be held, because the mutex is not recursive. Models must be loaded before
 * anything is decoded, and a load ends in a reset that sizes the decoding state by the new
 * geometry.
 */
#include "Korvane/Streaming/StreamingNemotronAsrManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ML/ModelOutputNumbers.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/Streaming/EncoderCacheManager.h"
#include "Korvane/Streaming/NemotronUnsupportedPlatformError.h"
#include "Korvane/Streaming/StreamingAsrUtils.h"
#include "platform/foundation/DomainError.h"

#include <utility>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::string_view encoderFile = "encoder/encoder_int8.mlmodelc";
constexpr std::string_view decoderFile = "decoder.mlmodelc";
constexpr std::string_view jointFile = "joint.mlmodelc";
// Optional, like the metadata: both are looked for when a folder is loaded and are left out of the
// required set below.
constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
constexpr std::string_view tokenizerFile = "tokenizer.json";
constexpr std::string_view metadataFile = "metadata.json";

// The hub gets this set as the files a repository needs. A file that loading can do without does
// not belong here.
const std::set<std::string>& requiredFiles() {
    static const std::set<std::string> files{std::string(encoderFile), std::string(decoderFile), std::string(jointFile),
                                             std::string(tokenizerFile)};
    return files;
}

} // namespace

// The requested chunk size picks the repository to fetch and does not touch the geometry, which
// keeps its defaults until a load.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : logger_("NemotronStreaming"), requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration ? *configuration
                                     : MLModelConfigurationUtils::defaultConfiguration(
                                           platform::coreml::MLComputeUnits::cpuAndNeuralEngine)) {}

StreamingNemotronAsrManager::~StreamingNemotronAsrManager() = default;

const std::set<std::string, std::less<>>& StreamingNemotronAsrManager::encoderCacheOutputNames() {
    static const std::set<std::string, std::less<>> names{"cache_channel_out", "cache_time_out", "cache_len_out"};
    return names;
}

std::string StreamingNemotronAsrManager::displayName() const {
    // Reports the geometry in force, so before a load it can differ from the chunk size asked for.
    std::lock_guard lock(mutex_);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

void StreamingNemotronAsrManager::loadModels() {
    loadModels(std::optional<fs::path>{}, std::nullopt, DownloadProgressHandler{});
}

void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& modelsRoot,
                                             const std::optional<MLModelConfiguration>& configuration,
                                             const DownloadProgressHandler& progressHandler) {
    // Held through download and load, so other locking calls wait until both are over. The step
    // given to the hub calls the unlocked helper, since the public folder overload would lock the
    // mutex a second time.
    std::lock_guard lock(mutex_);
    // The given configuration is stored, so later loads without one use it too.
    if (configuration) mlConfiguration_ = *configuration;
    const fs::path root = modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    const Repo repository = requestedChunkSize_ ? repo(*requestedChunkSize_) : Repo::nemotronStreaming2240;
    // The hub places the repository in its folder below the root, which is
    // where the load step reads it.
    const fs::path folder = root / std::string(folderName(repository));
    ModelHub::loadWithRecovery(repository, root, requiredFiles(), std::nullopt, DownloadConfig::defaultConfig,
                               progressHandler, [&] { loadModelsFromFolder(folder); });
}

void StreamingNemotronAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    loadModelsFromFolder(folder);
}

void StreamingNemotronAsrManager::loadModelsFromFolder(const fs::path& folder) {
    if (!PlatformSupport::canRunModelsOnThisHost()) throw NemotronUnsupportedPlatformError();
    // A folder without metadata keeps the geometry currently held, which may come from an earlier
    // load.
    NemotronStreamingConfig config = config_;
    if (fs::exists(folder / std::string(metadataFile)))
        config = NemotronStreamingConfig::fromMetadata(folder / std::string(metadataFile));
    config.validateForDecoding(config.melFeatures);
    NemotronMelExtractor extractor = NemotronMelExtractor::make(config.melFeatures);

    auto load = [&](std::string_view file) {
        return std::make_shared<const MLModel>(folder / std::string(file), mlConfiguration_);
    };
    // Everything is loaded into locals first; an exception from a bundle or the tokenizer leaves
    // the members untouched.
    Model encoder = load(encoderFile);
    Model decoder = load(decoderFile);
    Model joint = load(jointFile);
    Model decoderJoint;
    if (fs::exists(folder / std::string(decoderJointFile))) decoderJoint = load(decoderJointFile);
    auto tokenizer = std::make_shared<const Tokenizer>(folder / std::string(tokenizerFile));

    // Taken only once everything has loaded, so a failed load leaves the
    // recognizer as it was.
    config_ = std::move(config);
    melExtractor_ = std::move(extractor);
    encoder_ = std::move(encoder);
    decoder_ = std::move(decoder);
    joint_ = std::move(joint);
    decoderJoint_ = std::move(decoderJoint);
    tokenizer_ = std::move(tokenizer);
    // Must follow the assignment of the geometry, from which the caches, decoder states and start
    // token are made. It also drops audio and tokens gathered before the load.
    resetLocked();
    logger_.info("Loaded Nemotron streaming models from " + folder.string() + " (" + std::to_string(config_.chunkMs) +
                 "ms chunks" + (decoderJoint_ ? ", fused decoder_joint" : "") + ")");
}

// Leaves out the tokenizer, which finishing checks for itself, and the fused model, which may be
// absent.
void StreamingNemotronAsrManager::requireModels() const {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_) throw ASRError::notInitialized();
}

void StreamingNemotronAsrManager::appendAudio(const platform::audio::PcmBuffer& buffer) {
    // Needs no models: the samples wait in the buffer. A later load clears them, so audio meant
    // for decoding has to be appended after it.
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

std::string StreamingNemotronAsrManager::process(const platform::audio::PcmBuffer& buffer, std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    // Checked before appending, so a call without models throws and adds nothing to the buffer.
    requireModels();
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
    runChunkLoop(stopToken);
    return {};
}

void StreamingNemotronAsrManager::processBufferedAudio(std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    runChunkLoop(stopToken);
}

void StreamingNemotronAsrManager::runChunkLoop(const std::stop_token& stopToken) {
    requireModels();
    const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
    // With chunks of 100 samples and 250 buffered, two chunks are decoded and 50 samples stay for
    // the next call.
    while (audioBuffer_.size() >= chunk) {
        // Cancellation takes effect between chunks: those already decoded keep their tokens, and
        // the rest of the audio stays buffered.
        if (stopToken.stop_requested()) throw CancellationError();
        // The span points straight into the buffer, which must not change while the chunk is
        // decoded. Samples are erased afterwards, so a chunk that throws is still there for
        // another attempt.
        processChunkLocked(std::span<const float>(audioBuffer_.data(), chunk));
        audioBuffer_.erase(audioBuffer_.begin(),
                           audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(chunk, audioBuffer_.size())));
    }
}

std::string StreamingNemotronAsrManager::finish(std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    return finishLocked(stopToken).text;
}

StreamingNemotronAsrManager::FinishResult
StreamingNemotronAsrManager::finishWithTokenTimings(std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    return finishLocked(stopToken);
}

StreamingNemotronAsrManager::FinishResult StreamingNemotronAsrManager::finishLocked(const std::stop_token& stopToken) {
    // Checked here as well because the loop does not look at the token when less than one chunk is
    // buffered.
    if (stopToken.stop_requested()) throw CancellationError();
    // Without a tokenizer the transcript would come out empty and the collected ids would then be
    // cleared, so this fails before any decoding.
    if (!tokenizer_) throw ASRError::notInitialized();
    requireModels();
    // Whole chunks first: audio appended without a pass of the loop would
    // otherwise be cut to one chunk here.
    runChunkLoop(stopToken);
    StreamingAsrUtils::processRemainingAudio(audioBuffer_, static_cast<std::size_t>(config_.chunkSamples()),
                                             [&](std::span<const float> chunk) { processChunkLocked(chunk); });
    // Text and timings are copied out before the lists are cleared. The frame base and the chunk
    // count are left alone and run on until a reset.
    FinishResult result{transcriptText(), accumulatedTokenTimings_};
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    return result;
}

// Decodes the given samples directly, past the audio buffer; samples waiting there are neither
// used nor removed.
void StreamingNemotronAsrManager::processChunk(std::span<const float> chunk) {
    std::lock_guard lock(mutex_);
    processChunkLocked(chunk);
}

std::string StreamingNemotronAsrManager::transcriptText() const {
    // Without a tokenizer, as before a load or after cleanup, the text is empty instead of an
    // error.
    if (!tokenizer_) return {};
    return tokenizer_->decode(accumulatedTokenIds_);
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return transcriptText();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    // Empty again after a finish; the timings of the finished transcript are then found in
    // lastFinishTokenTimings until the next finish or reset.
    return accumulatedTokenTimings_;
}

std::vector<TokenTiming> StreamingNemotronAsrManager::lastFinishTokenTimings() const {
    std::lock_guard lock(mutex_);
    return lastFinishTokenTimings_;
}

void StreamingNemotronAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingNemotronAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    accumulatedTokenTimings_.clear();
    absoluteFrameBase_ = 0;
    lastFinishTokenTimings_.clear();
    // Comes after the clearing above, so audio, tokens and counters are gone even if making new
    // states fails. The failure is logged and not passed on, which matters to cleanup: it is
    // noexcept, and an escaping exception would end the program.
    try {
        resetStates();
    } catch (...) {
        logger_.error("Failed to reset states: " +
                      platform::foundation::localizedDescription(std::current_exception()));
    }
}

void StreamingNemotronAsrManager::resetStates() {
    auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    cacheChannel_ = caches.channel;
    cacheTime_ = caches.time;
    caches.len->setValue(0, 1);
    cacheLen_ = caches.len;
    // No mel frames precede the first chunk of a new stream.
    melCache_.reset();
    // Both decoder states share this shape; 2 layers with a hidden size of 640, for example, would
    // give 1280 zeros in each.
    const std::vector<std::int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
    hState_ = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    cState_ = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    // Starts the decoder from the blank of the current geometry, not from a fixed number, so it
    // follows the loaded metadata.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

void StreamingNemotronAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    // Comes first because it makes new caches and states, which the lines below then release. The
    // geometry, the model configuration and the callbacks survive, so the recognizer can be loaded
    // again.
    resetLocked();
    melExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    tokenizer_.reset();
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_.reset();
    melCache_.reset();
    hState_.reset();
    cState_.reset();
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::setPartialCallback(TranscriptCallback callback) {
    // Waits for a running operation to end, so the callback is not swapped in the middle of a
    // chunk.
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

void StreamingNemotronAsrManager::setEncoderOutputCallback(EncoderOutputCallback callback) {
    std::lock_guard lock(mutex_);
    onEncoderOutput_ = std::move(callback);
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

std::int64_t StreamingNemotronAsrManager::absoluteFrameBase() const {
    std::lock_guard lock(mutex_);
    return absoluteFrameBase_;
}

std::size_t StreamingNemotronAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    // Counts converted samples not yet decoded; after a completed pass of the chunk loop it is
    // less than one chunk.
    return audioBuffer_.size();
}

std::int32_t StreamingNemotronAsrManager::lastToken() const {
    std::lock_guard lock(mutex_);
    return lastToken_;
}

std::optional<std::int64_t> StreamingNemotronAsrManager::cacheLength() const {
    std::lock_guard lock(mutex_);
    // The caches exist once a load or a reset has made them, and are gone again after cleanup.
    if (!cacheLen_) return std::nullopt;
    // The encoder's own number: nothing when it names no length.
    return ModelOutputNumbers::integerElement<std::int64_t>(*cacheLen_);
}

} // namespace korvane
