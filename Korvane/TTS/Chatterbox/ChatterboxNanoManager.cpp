/*
 * Serves Nano synthesis requests one at a time from a model set loaded on first need. The capacity
 * and dimensions given at construction are passed to that single load and cannot change
 * afterwards. A mutex covers both loading and synthesis, so a request that arrives during either
 * waits for it to end.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxNanoManager.h"

#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxManager.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoModels.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoSynthesizer.h"

namespace korvane {

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                             ChatterboxDimensions dimensions)
    : outputCapacity_(outputCapacity), dimensions_(dimensions) {}

ChatterboxNanoManager::~ChatterboxNanoManager() = default;

const AppLogger& ChatterboxNanoManager::logger() {
    static const AppLogger instance("ChatterboxNanoManager");
    return instance;
}

void ChatterboxNanoManager::initialize(const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    initializeLocked(progressHandler, std::move(stopToken));
}

// Expects mutex_ to be held by the caller and does not lock it again.
void ChatterboxNanoManager::initializeLocked(const DownloadProgressHandler& progressHandler,
                                             std::stop_token stopToken) {
    if (models_) return;
    // If load throws, models_ stays null and the ready line below is not written.
    models_ = std::make_shared<const ChatterboxNanoModels>(
        ChatterboxNanoModels::load(std::nullopt, outputCapacity_, progressHandler, dimensions_, std::move(stopToken)));
    logger().info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) + " capacity)");
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(std::string_view text, float temperature,
                                                               std::int64_t topK, float topP, float repetitionPenalty,
                                                               std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    // Empty arguments mean no progress reports and no way to stop this load.
    if (!models_) initializeLocked({}, {});
    if (!models_) throw ChatterboxError::processingFailed("models unavailable");
    // The synthesizer lives for this one call; the loaded set outlives it through models_.
    auto result = ChatterboxNanoSynthesizer(models_).synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
    // Logged while result still owns its samples, since the line's duration comes from their
    // count.
    logger().info(ChatterboxManager::timingLine(result));
    return {std::move(result.samples), 24000};
}

} // namespace korvane
