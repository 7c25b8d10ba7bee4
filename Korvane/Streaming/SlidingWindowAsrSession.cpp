/*
 * Looks recognizers up by audio source in two separate maps and builds one on a miss, so callers
 * asking for the same source share one object. A new recognizer enters its map only after its
 * models are loaded and, for a stream, after it has started, so a throw on the way leaves no
 * half-made entry. One non-recursive mutex guards both maps and the models.
 */
#include "Korvane/Streaming/SlidingWindowAsrSession.h"

#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/Streaming/SlidingWindowAsrError.h"
#include "Korvane/Streaming/SlidingWindowAsrManager.h"
#include "Korvane/Streaming/StreamingAsrManager.h"

#include <string>
#include <utility>

namespace korvane {

namespace {

std::string nameOf(AudioSource source) {
    return std::string(caseName(source));
}

} // namespace

SlidingWindowAsrSession::SlidingWindowAsrSession(EngineFactory makeEngine)
    : logger_("SlidingWindowSession"), makeEngine_(std::move(makeEngine)) {
    // Calling an empty std::function throws, so the fallback is set here and createEngine can call
    // the factory without a check.
    if (!makeEngine_)
        makeEngine_ = [](const StreamingModelVariant& variant) { return variant.createManager(std::nullopt); };
    logger_.info("Created new SlidingWindowAsrSession");
}

// Drops only the session's own references: no stream is cancelled and no engine reset, unlike in
// cleanup.
SlidingWindowAsrSession::~SlidingWindowAsrSession() = default;

void SlidingWindowAsrSession::loadModels() {
    std::lock_guard lock(mutex_);
    loadModelsLocked();
}

// The caller must already hold mutex_, which is why createStream calls this and not loadModels,
// whose second lock would deadlock.
void SlidingWindowAsrSession::loadModelsLocked() {
    if (loadedModels_) {
        logger_.info("Models already loaded, skipping initialization");
        return;
    }
    logger_.info("Loading ASR models for session...");
    const auto configuration =
        MLModelConfigurationUtils::defaultConfiguration(platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    const auto computeUnits = configuration.computeUnits;
    const auto folder =
        AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, computeUnits);
    // Filled only after download and load have both returned, so a failure leaves it empty and the
    // next call tries again.
    loadedModels_.emplace(
        AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, computeUnits));
    logger_.info("ASR models loaded successfully");
}

bool SlidingWindowAsrSession::modelsLoaded() const {
    std::lock_guard lock(mutex_);
    return loadedModels_.has_value();
}

// When the source already has a stream, config is ignored and that stream keeps its old settings.
std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
    std::lock_guard lock(mutex_);
    if (const auto existing = streams_.find(source); existing != streams_.end()) {
        logger_.warning("Stream already exists for source: " + nameOf(source) + ". Returning existing stream.");
        return existing->second;
    }
    if (!loadedModels_) loadModelsLocked();
    if (!loadedModels_) throw SlidingWindowAsrError::modelsNotLoaded();
    logger_.info("Creating new stream for source: " + nameOf(source));
    auto stream = SlidingWindowAsrManager::create(config);
    // Models go in before the start, because startStreaming throws without them.
    stream->loadModels(*loadedModels_);
    stream->startStreaming(source);
    streams_[source] = stream;
    return stream;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(source);
    return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + nameOf(source));
}

// Returns a copy of the map: later creations and removals do not show in it, but the managers are
// shared.
std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

// An existing engine is returned even when it was made for another variant.
std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(const StreamingModelVariant& variant,
                                                                           AudioSource source) {
    std::lock_guard lock(mutex_);
    if (const auto existing = engines_.find(source); existing != engines_.end()) {
        logger_.warning("Engine already exists for source: " + nameOf(source) + ". Returning existing engine.");
        return existing->second;
    }
    logger_.info("Creating " + variant.displayName() + " engine for source: " + nameOf(source));
    auto engine = makeEngine_(variant);
    engine->loadModels();
    engines_[source] = engine;
    return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = engines_.find(source);
    return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + nameOf(source));
}

void SlidingWindowAsrSession::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    for (const auto& [source, stream] : streams_) {
        // Caught per stream, so one that throws cannot keep the rest from being cancelled. cancel
        // waits for the recognition task with the session's lock held, so other session calls
        // block meanwhile.
        try {
            stream->cancel();
        } catch (...) {
            // The stream is forgotten either way.
        }
        logger_.info("Cancelled stream for source: " + nameOf(source));
    }
    for (const auto& [source, engine] : engines_) {
        try {
            engine->reset();
        } catch (...) {
            // Shutting down goes on whatever state the engine was left in.
        }
        logger_.info("Reset engine for source: " + nameOf(source));
    }
    // Callers still holding a stream or engine keep it alive. With the models gone too, the next
    // createStream loads them again.
    streams_.clear();
    engines_.clear();
    loadedModels_.reset();
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

} // namespace korvane
