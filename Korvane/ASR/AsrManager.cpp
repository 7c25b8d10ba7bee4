/*
 * Guards the loaded models and settings with one lock and routes audio to the right decoding road.
 * Public entries take mutex_ and call an unlocked body; buffers and in-memory samples go to
 * transcribeSamplesUnlocked, while files are first measured and may go to
 * transcribeDiskBackedUnlocked instead. Both roads open a progress session for audio longer than
 * one model window and end it as finished or failed. Models must be installed, by the constructor,
 * loadModels or the setters, before a transcription can succeed.
 */
#include "Korvane/ASR/AsrManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/Audio/AudioSourceFactory.h"
#include "Korvane/ML/MLArrayCache.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace korvane {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLPredictionOptions;

namespace {

// The arrays every window needs: a full window of samples, its length, and
// a two-layer decoder state.
void prewarmSharedArrayCache() {
    // The first shape is the one preparePreprocessorInput asks for when samples are padded to a
    // full window, so that request can be met from the cache.
    sharedMLArrayCache().prewarm({
        {{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::float32},
        {{1}, MLMultiArrayDataType::int32},
        {{2, 1, TdtDecoderState::hiddenSize}, MLMultiArrayDataType::float32},
    });
}

} // namespace

// Installs the models without the lock, as no other thread can reach the object yet.
AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models) : config_(std::move(config)) {
    if (models) installModels(*models);
    // Both are quick enough to finish here, which also spares a detached
    // task that could outlive the recognizer.
    prewarmSharedArrayCache();
    progressEmitter_->ensureSession();
}

// The caller holds mutex_, except in the constructor. The parts are also kept in fields of their
// own, so a setter can replace one model without touching the recorded set.
void AsrManager::installModels(const AsrModels& models) {
    asrModels_ = models;
    preprocessorModel_ = models.preprocessor();
    encoderModel_ = models.encoder();
    encoderLadder_ = models.encoderLadder();
    decoderModel_ = models.decoder();
    jointModel_ = models.joint();
    vocabulary_ = models.vocabulary();
    // Derived from vocabulary_, so it must follow the assignment above.
    punctuationTokenIds_ = ASRConstants::punctuationTokenIds(vocabulary_);
}

AsrManager::Model AsrManager::preprocessorModel() const {
    std::lock_guard lock(mutex_);
    return preprocessorModel_;
}

void AsrManager::setPreprocessorModel(Model model) {
    std::lock_guard lock(mutex_);
    preprocessorModel_ = std::move(model);
}

AsrManager::Model AsrManager::encoderModel() const {
    std::lock_guard lock(mutex_);
    return encoderModel_;
}

void AsrManager::setEncoderModel(Model model) {
    std::lock_guard lock(mutex_);
    encoderModel_ = std::move(model);
}

std::vector<EncoderLadderFunction> AsrManager::encoderLadder() const {
    std::lock_guard lock(mutex_);
    return encoderLadder_;
}

void AsrManager::setEncoderLadder(std::vector<EncoderLadderFunction> ladder) {
    std::lock_guard lock(mutex_);
    encoderLadder_ = std::move(ladder);
}

AsrManager::Model AsrManager::decoderModel() const {
    std::lock_guard lock(mutex_);
    return decoderModel_;
}

void AsrManager::setDecoderModel(Model model) {
    std::lock_guard lock(mutex_);
    decoderModel_ = std::move(model);
}

AsrManager::Model AsrManager::jointModel() const {
    std::lock_guard lock(mutex_);
    return jointModel_;
}

void AsrManager::setJointModel(Model model) {
    std::lock_guard lock(mutex_);
    jointModel_ = std::move(model);
}

std::optional<AsrModels> AsrManager::asrModels() const {
    std::lock_guard lock(mutex_);
    return asrModels_;
}

// Changes the recorded set only. Version, decoder layer count, mel context default and clones
// follow it, while the models used for decoding, the ladder and the vocabulary stay as they were.
void AsrManager::setAsrModels(std::optional<AsrModels> models) {
    std::lock_guard lock(mutex_);
    asrModels_ = std::move(models);
}

int AsrManager::decoderLayerCount() const {
    std::lock_guard lock(mutex_);
    return decoderLayerCountUnlocked();
}

int AsrManager::decoderLayerCountUnlocked() const {
    // Without a model set the answer is 2, which matches the prewarmed decoder state.
    return asrModels_ && asrModels_->version() == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard lock(mutex_);
    if (!asrModels_) return std::nullopt;
    return asrModels_->version();
}

bool AsrManager::hasEncoderLadder() const {
    std::lock_guard lock(mutex_);
    return !encoderLadder_.empty();
}

std::vector<double> AsrManager::encoderLadderSeconds() const {
    std::lock_guard lock(mutex_);
    return encoderLadderSecondsUnlocked();
}

std::vector<double> AsrManager::encoderLadderSecondsUnlocked() const {
    std::vector<double> seconds;
    seconds.reserve(encoderLadder_.size());
    for (const EncoderLadderFunction& function : encoderLadder_) seconds.push_back(function.seconds);
    return seconds;
}

bool AsrManager::melChunkContext() const {
    std::lock_guard lock(mutex_);
    return melChunkContextUnlocked();
}

// The override wins even when no models are loaded. Without one the model version decides, unlike
// ASRConfig::melChunkContext(), which then answers true for any model.
bool AsrManager::melChunkContextUnlocked() const {
    if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
    if (!asrModels_) return true;
    const AsrModelVersion version = asrModels_->version();
    return version == AsrModelVersion::v2 || version == AsrModelVersion::tdtCtc110m;
}

TokenVocabulary AsrManager::vocabulary() const {
    std::lock_guard lock(mutex_);
    return vocabulary_;
}

// Leaves punctuationTokenIds_ alone; a caller whose new vocabulary numbers its tokens differently
// must set those too.
void AsrManager::setVocabulary(TokenVocabulary vocabulary) {
    std::lock_guard lock(mutex_);
    vocabulary_ = std::move(vocabulary);
}

std::set<int> AsrManager::punctuationTokenIds() const {
    std::lock_guard lock(mutex_);
    return punctuationTokenIds_;
}

void AsrManager::setPunctuationTokenIds(std::set<int> ids) {
    std::lock_guard lock(mutex_);
    punctuationTokenIds_ = std::move(ids);
}

std::shared_ptr<MLPredictionOptions> AsrManager::predictionOptions() {
    std::lock_guard lock(mutex_);
    return predictionOptionsUnlocked();
}

// Made on demand, so setting null options means that the next call creates fresh ones.
std::shared_ptr<MLPredictionOptions> AsrManager::predictionOptionsUnlocked() {
    if (!predictionOptions_) predictionOptions_ = std::make_shared<MLPredictionOptions>();
    return predictionOptions_;
}

void AsrManager::setPredictionOptions(std::shared_ptr<MLPredictionOptions> options) {
    std::lock_guard lock(mutex_);
    predictionOptions_ = std::move(options);
}

void AsrManager::setWindowHandler(WindowHandler handler) {
    std::lock_guard lock(windowHandlerMutex_);
    windowHandler_ = std::move(handler);
}

void AsrManager::reportWindow(std::int64_t index, std::int64_t windowCount, std::int64_t startFrame,
                              std::int64_t endFrame, const std::vector<std::int64_t>& tokenIds) {
    std::lock_guard lock(mutex_);
    reportWindowUnlocked(index, windowCount, startFrame, endFrame, tokenIds);
}

void AsrManager::reportWindowUnlocked(std::int64_t index, std::int64_t windowCount, std::int64_t startFrame,
                                      std::int64_t endFrame, const std::vector<std::int64_t>& tokenIds) const {
    WindowHandler handler;
    {
        // The handler is copied out and this lock released before the call. The mutex is not
        // recursive, so a handler that calls setWindowHandler would otherwise deadlock. A
        // replacement takes effect from the next window.
        std::lock_guard lock(windowHandlerMutex_);
        handler = windowHandler_;
    }
    if (!handler) return;
    constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;
    // Frames 100 to 250 at 0.08 s each are reported as 8 s to 20 s.
    handler(WindowProgress{index, windowCount, static_cast<double>(startFrame) * frameSeconds,
                           static_cast<double>(endFrame) * frameSeconds, convertTokensToTextUnlocked(tokenIds)});
}

std::unique_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    std::lock_guard lock(mutex_);
    return makeWorkerCloneUnlocked();
}

// The clone is built from the configuration and the recorded set alone. It gets its own lock and
// progress emitter, and starts without this recognizer's window handler, long-audio road or
// individually set models.
std::unique_ptr<AsrManager> AsrManager::makeWorkerCloneUnlocked() const {
    if (!asrModels_) return nullptr;
    return std::make_unique<AsrManager>(config_, *asrModels_);
}

ProgressStream AsrManager::transcriptionProgressStream() {
    // Takes no mutex_, which a running transcription holds until it ends.
    return progressEmitter_->ensureSession();
}

std::function<void(double)> AsrManager::progressHandler() const {
    // The handler may outlive the recognizer. Locking the weak pointer keeps the emitter alive for
    // the length of this one report.
    return [emitter = std::weak_ptr<ProgressEmitter>(progressEmitter_)](double fraction) {
        if (auto alive = emitter.lock()) alive->report(fraction);
    };
}

bool AsrManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isAvailableUnlocked();
}

// Decoder and joint are needed in every case. The separate encoder is required only when a set
// other than tdtCtc110m is recorded; with no set, a preprocessor is enough.
bool AsrManager::isAvailableUnlocked() const {
    if (!decoderModel_ || !jointModel_) return false;
    if (!asrModels_ || asrModels_->version() == AsrModelVersion::tdtCtc110m) return preprocessorModel_ != nullptr;
    return preprocessorModel_ && encoderModel_;
}

void AsrManager::loadModels(const AsrModels& models) {
    // One lock spans the whole exchange, so a transcription runs with either the old models or the
    // new, never a mixture.
    std::lock_guard lock(mutex_);
    logger_.info("Loading AsrManager with provided models");
    installModels(models);
    logger_.info("AsrManager loaded successfully with provided models");
}

// Works without the lock because it touches no member. For 240000 samples of which 80000 are
// audio, the array is [1, 240000] and the length 80000; the length is not checked against the
// sample count.
AsrManager::FeatureProvider AsrManager::preparePreprocessorInput(std::span<const float> samples,
                                                                 std::optional<std::int64_t> actualLength) {
    const auto count = static_cast<std::int64_t>(samples.size());
    auto audio = sharedMLArrayCache().getArray({1, count}, MLMultiArrayDataType::float32);
    try {
        platform::coreml::writeDense(samples.data(), MLMultiArrayDataType::float32, *audio);
        auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
        length->setValue(0, static_cast<double>(actualLength.value_or(count)));
        return createFeatureProvider({{"audio_signal", audio}, {"audio_length", length}});
    } catch (...) {
        // On success the array leaves with the provider. On failure nobody else would hand it
        // back, so it returns to the cache here.
        sharedMLArrayCache().returnArray(std::move(audio));
        throw;
    }
}

AsrManager::FeatureProvider
AsrManager::createFeatureProvider(const std::vector<std::pair<std::string, std::shared_ptr<MLMultiArray>>>& features) {
    MLDictionaryFeatureProvider::Dictionary dictionary;
    // When a name occurs twice, the later array wins.
    for (const auto& [name, array] : features) dictionary.insert_or_assign(name, MLFeatureValue(array));
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(dictionary));
}

void AsrManager::reset() {
    // The cache belongs to the process, so other recognizers lose their prewarmed arrays as well.
    sharedMLArrayCache().clear();
}

// Waits for a running transcription. Afterwards isAvailable() is false until models are installed
// again.
void AsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    asrModels_.reset();
    preprocessorModel_.reset();
    encoderModel_.reset();
    decoderModel_.reset();
    jointModel_.reset();
    encoderLadder_.clear();
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

void AsrManager::setLongAudioRoad(LongAudioRoad road) {
    std::lock_guard lock(mutex_);
    longAudioRoad_ = std::move(road);
}

ASRResult AsrManager::transcribe(const platform::audio::PcmBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    // Resampling comes first because the window limit is counted in samples at the model's rate,
    // not the buffer's.
    return transcribeSamplesUnlocked(audioConverter_.resampleBuffer(buffer), decoderState, language,
                                     std::move(stopToken));
}

ASRResult AsrManager::transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    return transcribeFileUnlocked(url, decoderState, language, std::move(stopToken));
}

// Takes the chunk road whatever the file's length, so the caller's decoder state is not used.
ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState&,
                                           std::optional<Language> language, std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    return transcribeDiskBackedUnlocked(url, language, std::move(stopToken));
}

ASRResult AsrManager::transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    return transcribeSamplesUnlocked(std::move(samples), decoderState, language, std::move(stopToken));
}

ASRResult AsrManager::transcribeFileUnlocked(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                             std::optional<Language> language, std::stop_token stopToken) {
    if (config_.streamingEnabled) {
        // The inner scope closes the reader before either road opens the file again.
        double estimate = 0;
        {
            const platform::audio::AudioFileReader file(url);
            // A rate of 0 gives an infinite estimate and so the disk-backed
            // road, whose reader then reports what is wrong with the file.
            estimate = std::ceil(static_cast<double>(config_.sampleRate) / file.processingFormat().sampleRate *
                                 static_cast<double>(file.length()));
        }
        // Compared as doubles because an infinite estimate cannot be converted to an integer. At
        // the defaults, 60 s of 48 kHz audio is 2880000 frames, or about 960000 samples, and goes
        // disk-backed; 20 s gives about 320000 and stays in memory. An estimate equal to the
        // threshold also stays in memory.
        if (estimate > static_cast<double>(config_.streamingThreshold))
            return transcribeDiskBackedUnlocked(url, language, std::move(stopToken));
    }
    return transcribeSamplesUnlocked(audioConverter_.resampleAudioFile(url), decoderState, language,
                                     std::move(stopToken));
}

ASRResult AsrManager::transcribeDiskBackedUnlocked(const std::filesystem::path& url, std::optional<Language> language,
                                                   std::stop_token stopToken) {
    if (!isAvailableUnlocked()) throw ASRError::notInitialized();
    // Taken before the source is made, so the conversion counts as processing time.
    const Clock::time_point startTime = Clock::now();
    // Clamped because a plain narrowing could wrap: 5000000000 becomes 2147483647 instead of an
    // unrelated rate.
    const int targetSampleRate = static_cast<int>(
        std::clamp<std::int64_t>(config_.sampleRate, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    const AudioSourceFactory factory;
    const DiskBackedAudioSampleSource source = factory.makeDiskBackedSource(url, targetSampleRate).source;

    const std::int64_t sampleCount = source.sampleCount();
    // At 16000 Hz this is 4800 samples: 4799 are refused, 4800 accepted.
    const auto minimumSamples = static_cast<std::int64_t>(0.3 * static_cast<double>(config_.sampleRate));
    if (sampleCount < minimumSamples) {
        // This throw happens outside the try block below, so the source has to be released by
        // hand.
        source.cleanup();
        throw ASRError::invalidAudioData();
    }
    const bool reportsProgress = sampleCount > ASRConstants::maxModelSamples;
    try {
        if (reportsProgress) progressEmitter_->ensureSession();
        // The job refers to the local source without owning it, so cleanup must wait until this
        // call has returned its result.
        ASRResult result = processWithChunkProcessor(
            LongAudioJob{source, sampleCount, startTime, progressHandler(), language, std::move(stopToken)});
        source.cleanup();
        if (reportsProgress) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        source.cleanup();
        // Listeners of the progress stream receive the same exception that the caller gets from
        // the rethrow.
        if (reportsProgress) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribeSamplesUnlocked(std::vector<float> samples, TdtDecoderState& decoderState,
                                                std::optional<Language> language, std::stop_token stopToken) {
    // Read before the samples are moved into transcribeWithState, after which their size says
    // nothing.
    const bool reportsProgress = static_cast<std::int64_t>(samples.size()) > ASRConstants::maxModelSamples;
    if (reportsProgress) progressEmitter_->ensureSession();
    try {
        ASRResult result = transcribeWithState(std::move(samples), decoderState, language, std::move(stopToken));
        if (reportsProgress) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        if (reportsProgress) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

} // namespace korvane
