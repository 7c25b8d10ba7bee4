/*
 * Buffers 16 kHz samples and decodes them in fixed windows that advance by the shift, so what one
 * window leaves behind begins the next. Loading has to come first: it creates the models, the
 * decoder and the zeroed encoder caches, without which a window throws. Each window moves on the
 * caches, counters and token history that the getters read and the end of the stream collects.
 * Public methods that touch this state take one non-recursive mutex and pass the work to private
 * ones that expect it to be held, so a private method or callback calling back into them would
 * deadlock.
 */
#include "Korvane/Streaming/StreamingEouAsrManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Streaming/EncoderCacheManager.h"
#include "Korvane/Streaming/StreamingAsrUtils.h"
#include "platform/foundation/FileContents.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::string_view fusedModelFile = "decoder_joint_decision_fused.mlmodelc";
constexpr std::string_view fusedSwitch = "KORV_EOU_FUSED";
constexpr std::int64_t sampleRate = 16000;

// Guards the cached switch, which all recognizers of the process share, so an instance's own mutex
// would not do. It is taken while a loading recognizer holds that mutex; nothing under it takes
// another lock.
std::mutex fusedSwitchMutex;
// Empty until the first request, which reads the environment and keeps the answer.
std::optional<bool> fusedSwitchValue;

bool readFusedSwitch() {
    const char* value = std::getenv(fusedSwitch.data());
    return value != nullptr && std::string_view(value) == "1";
}

void throwIfCancelled(const std::stop_token& stopToken) {
    if (stopToken.stop_requested()) throw CancellationError();
}

std::string jsonNumber(float value) {
    // JSON has no spelling for infinities or NaN.
    if (!std::isfinite(value)) return "null";
    // to_chars writes the shortest text that reads back as the same float and adds no terminator,
    // so the string ends at result.ptr.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace

// Loads no model: until one of the loadModels calls succeeds, audio can be buffered but decoding a
// window throws ASRError::notInitialized.
StreamingEouAsrManager::StreamingEouAsrManager(std::optional<MLModelConfiguration> configuration,
                                               StreamingChunkSize chunkSize, std::int64_t eouDebounceMs,
                                               bool debugFeatures)
    : configuration_(configuration ? *configuration
                                   : MLModelConfigurationUtils::defaultConfiguration(
                                         platform::coreml::MLComputeUnits::cpuAndNeuralEngine)),
      chunkSize_(chunkSize), eouDebounceMs_(eouDebounceMs), debugFeatures_(debugFeatures), logger_("StreamingEOU"),
      melProcessor_(AudioMelSpectrogram::makeStandard()) {
    logger_.info("Initialized with chunk size: " + std::to_string(durationMs(chunkSize_)) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

StreamingEouAsrManager::~StreamingEouAsrManager() = default;

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(durationMs(chunkSize_)) + "ms)";
}

bool StreamingEouAsrManager::fusedDecoderRequested() {
    std::lock_guard lock(fusedSwitchMutex);
    if (!fusedSwitchValue) fusedSwitchValue = readFusedSwitch();
    return *fusedSwitchValue;
}

// Takes effect at the next load; a decoder that is already built keeps the path it was given.
void StreamingEouAsrManager::rereadFusedDecoderSwitch() {
    std::lock_guard lock(fusedSwitchMutex);
    fusedSwitchValue = readFusedSwitch();
}

void StreamingEouAsrManager::loadModels() {
    loadModels(std::optional<fs::path>{}, std::nullopt, DownloadProgressHandler{});
}

void StreamingEouAsrManager::loadModels(const std::optional<fs::path>& baseFolder,
                                        const std::optional<MLModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler) {
    // Held through the download as well, so every other locking call, getters included, waits
    // until the load is over.
    std::lock_guard lock(mutex_);
    // Stored before anything is fetched, so it stays in force for later loads even when this one
    // fails.
    if (configuration) configuration_ = *configuration;
    const fs::path base =
        baseFolder ? *baseFolder : MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming";
    const Repo repository = repo(chunkSize_);
    // The repository's folder name begins with "parakeet-eou-streaming" as
    // well, so the default path names it twice; download and load agree.
    const fs::path folder = base / std::string(folderName(repository));
    // The callback goes to loadModelsFromFolder and not to the public loadModels(folder), which
    // would lock mutex_ a second time.
    ModelHub::loadWithRecovery(repository, base, ModelNames::ParakeetEOU::requiredModels(), std::nullopt,
                               DownloadConfig::defaultConfig, progressHandler, [&] { loadModelsFromFolder(folder); });
}

void StreamingEouAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    loadModelsFromFolder(folder);
}

// Expects mutex_ to be held. The decoder is built last from the models loaded before it, and the
// encoder caches and sample buffer start afresh, because old caches would carry context from
// earlier audio into the first window.
void StreamingEouAsrManager::loadModelsFromFolder(const fs::path& folder) {
    logger_.info("Loading CoreML models from " + folder.string() + "...");
    auto load = [&](std::string_view file) {
        return std::make_shared<const MLModel>(folder / std::string(file), configuration_);
    };
    streamingEncoder_ = load(ModelNames::ParakeetEOU::encoderFile);
    decoder_ = load(ModelNames::ParakeetEOU::decoderFile);
    joint_ = load(ModelNames::ParakeetEOU::jointFile);
    tokenizer_ = std::make_shared<const Tokenizer>(folder / std::string(ModelNames::ParakeetEOU::vocab));

    // Stays null when the switch is off or the folder lacks the file. The separate decoder and
    // joint are loaded and handed over in either case.
    Model fused;
    if (fusedDecoderRequested()) {
        if (fs::exists(folder / std::string(fusedModelFile))) {
            fused = load(fusedModelFile);
            logger_.info("KORV_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning("KORV_EOU_FUSED=1 set but " + std::string(fusedModelFile) + " not found in " +
                            folder.string() + "; using reference decoder+joint path");
        }
    }
    rnntDecoder_ = std::make_unique<RnntDecoder>(decoder_, joint_, std::move(fused));
    // processChunkAndDecode refuses to run while any of the four state tensors is null, so they
    // have to exist before the first window.
    resetStates();
    audioBuffer_.clear();
    logger_.info("Models loaded successfully.");
}

// Puts zeroed tensors in place of the encoder's memory of past audio. Everything that can throw is
// allocated before the first member is assigned, so a failure leaves the four old tensors together
// and not a mixture of old and new.
void StreamingEouAsrManager::resetStates() {
    const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    auto preCache =
        EncoderCacheManager::createZeroArray({1, 128, preCacheSize(chunkSize_)}, MLMultiArrayDataType::float32);
    preCache_ = std::move(preCache);
    cacheLastChannel_ = caches.channel;
    cacheLastTime_ = caches.time;
    cacheLastChannelLen_ = caches.len;
}

void StreamingEouAsrManager::appendAudio(const platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

// Text is delivered through the callbacks or getPartialTranscript. A failed conversion throws
// before the loop starts; after a cancellation the new audio stays buffered for the next call.
std::string StreamingEouAsrManager::process(const platform::audio::PcmBuffer& buffer, std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
    runWindowLoop(stopToken);
    return {};
}

void StreamingEouAsrManager::processBufferedAudio(std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    runWindowLoop(stopToken);
}

// Expects mutex_ to be held. At ms160, 4000 buffered samples give two windows: the first leaves
// 2720, the second 1440, which is below 2560 and waits for more audio.
void StreamingEouAsrManager::runWindowLoop(const std::stop_token& stopToken) {
    const auto window = static_cast<std::size_t>(chunkSamples(chunkSize_));
    const auto shift = static_cast<std::size_t>(shiftSamples(chunkSize_));
    while (audioBuffer_.size() >= window) {
        // Checked before each window and not inside one, so a cancelled call leaves the undecoded
        // samples in the buffer and a later call carries on from them.
        throwIfCancelled(stopToken);
        processChunkAndDecode(std::span<const float>(audioBuffer_.data(), window));
        // Samples are dropped only after the window has decoded, so a window that throws is still
        // there in full. Only the shift is removed, because the rest overlaps with the next
        // window.
        audioBuffer_.erase(audioBuffer_.begin(),
                           audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(shift, audioBuffer_.size())));
    }
}

std::string StreamingEouAsrManager::finish(std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    throwIfCancelled(stopToken);
    // Whole windows first: audio appended without a pass of the loop would
    // otherwise be cut to one window here.
    runWindowLoop(stopToken);
    // Where windows overlap, the rest includes audio the last window has already seen. At ms160 a
    // stream of exactly 2560 samples leaves 1280, which are padded with 1280 zeros and decoded as
    // a second window.
    StreamingAsrUtils::processRemainingAudio(audioBuffer_, static_cast<std::size_t>(chunkSamples(chunkSize_)),
                                             [&](std::span<const float> window) { processChunkAndDecode(window); });
    if (!tokenizer_) return {};
    std::string text = transcriptText();
    // The token lists are parallel, one entry per token, so they have to be emptied together. As
    // the window counters run on, timestamps of later audio continue on the same time line and do
    // not restart at zero.
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

void StreamingEouAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Expects mutex_ to be held; reset and cleanup share it. The counters have to go back along with
// the history, since token and end-of-utterance times are computed from them. Callbacks,
// configuration and debounce are kept.
void StreamingEouAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    processedChunks_ = 0;
    totalSamplesProcessed_ = 0;
    // The only place that clears the flag: once an end of utterance is confirmed, no other is
    // reported before a reset.
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    try {
        resetStates();
    } catch (...) {
        // The stream starts over all the same; the next window reports what
        // is missing.
    }
    if (rnntDecoder_) rnntDecoder_->resetState();
}

void StreamingEouAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    // Comes before the releases because it creates new zeroed tensors; run afterwards, it would
    // leave those allocated. Callbacks and configuration survive, so models can be loaded again.
    resetLocked();
    streamingEncoder_.reset();
    decoder_.reset();
    joint_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    preCache_.reset();
    cacheLastChannel_.reset();
    cacheLastTime_.reset();
    cacheLastChannelLen_.reset();
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    std::lock_guard lock(mutex_);
    // NaN, infinite and negative values have to be refused before the cast to size_t below, where
    // they would be undefined behaviour.
    if (!std::isfinite(seconds) || seconds < 0)
        throw ASRError::processingFailed("Silence duration must be a finite, non-negative number of seconds");
    // 0.5 seconds gives 8000 samples; 0.00001 seconds gives 0.16, which is cut to none. The zeros
    // are only buffered and count as audio once a later call runs the windows.
    const double samples = std::trunc(seconds * static_cast<double>(sampleRate));
    if (samples > static_cast<double>(audioBuffer_.max_size() - audioBuffer_.size()))
        throw ASRError::processingFailed("Silence duration is too long to buffer");
    audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(samples), 0.0f);
}

// An empty callback turns the reports off. The change waits for a running decode and applies from
// the next window.
void StreamingEouAsrManager::setEouCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    // Takes no lock here, since setPartialCallback takes it.
    setPartialCallback(std::move(callback));
}

// Expects mutex_ to be held, which lets the window code call it for the callbacks. The whole token
// history is decoded on each call, so the cost grows with the length of the stream.
std::string StreamingEouAsrManager::transcriptText() const {
    if (!tokenizer_) return {};
    return StreamingAsrUtils::decodeTokens(accumulatedTokenIds_, *tokenizer_);
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return transcriptText();
}

std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
    std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

// The count is the number of single float values, not of frames or windows. Without debug features
// the list is empty and a valid document is still written.
void StreamingEouAsrManager::saveDebugFeatures(const fs::path& to) const {
    std::lock_guard lock(mutex_);
    std::string json = "{\n  \"count\" : " + std::to_string(debugFeatureBuffer_.size()) + ",\n  \"mel_features\" : [";
    for (std::size_t i = 0; i < debugFeatureBuffer_.size(); ++i)
        json += (i > 0 ? ",\n    " : "\n    ") + jsonNumber(debugFeatureBuffer_[i]);
    json += debugFeatureBuffer_.empty() ? "\n\n  ]\n}" : "\n  ]\n}";
    platform::foundation::writeFileAtomically(json, to);
    logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + to.string());
}

MLModelConfiguration StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

std::int64_t StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}

void StreamingEouAsrManager::setEouDebounceMs(std::int64_t milliseconds) {
    std::lock_guard lock(mutex_);
    // A pending end of utterance is measured against the new value at the next window without
    // tokens.
    eouDebounceMs_ = milliseconds;
}

bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}

std::int64_t StreamingEouAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

// Equals processedChunks times the shift, so three windows at ms160 give 3840. A padded last
// window counts as a full shift, and samples still waiting in the buffer do not count.
std::int64_t StreamingEouAsrManager::totalSamplesProcessed() const {
    std::lock_guard lock(mutex_);
    return totalSamplesProcessed_;
}

std::size_t StreamingEouAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}

// Hands out the tensors themselves, not copies. Decoding replaces the recognizer's pointers and
// does not write into the old tensors, so a caller's set stays as it was.
StreamingEouAsrManager::EncoderState StreamingEouAsrManager::encoderState() const {
    std::lock_guard lock(mutex_);
    return {preCache_, cacheLastChannel_, cacheLastTime_, cacheLastChannelLen_};
}

std::optional<RnntDecoder::State> StreamingEouAsrManager::decoderState() const {
    std::lock_guard lock(mutex_);
    if (!rnntDecoder_) return std::nullopt;
    return rnntDecoder_->state();
}

} // namespace korvane
