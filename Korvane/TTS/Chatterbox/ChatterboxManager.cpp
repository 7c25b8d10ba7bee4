/*
 * Guards one lazily loaded model set with a mutex and runs synthesis requests on it. Both public
 * entries take the lock and then go through initializeLocked, which fills models_ once. Each
 * request builds a synthesizer over the shared set, logs a timing line and hands its samples to
 * the caller.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxManager.h"

#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxModels.h"

#include <cstdio>

namespace korvane {

ChatterboxManager::ChatterboxManager() : ChatterboxManager(ChatterboxDimensions::multilingual()) {}

ChatterboxManager::ChatterboxManager(ChatterboxDimensions dimensions) : dimensions_(dimensions) {}

ChatterboxManager::~ChatterboxManager() = default;

const AppLogger& ChatterboxManager::logger() {
    static const AppLogger instance("ChatterboxManager");
    return instance;
}

void ChatterboxManager::initialize(const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    initializeLocked(progressHandler, std::move(stopToken));
}

// The caller must already hold mutex_: std::mutex is not recursive, so synthesize calls this and
// not initialize.
void ChatterboxManager::initializeLocked(const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    if (models_) return;
    // models_ is assigned only after load has returned, so a throw leaves it null and a later call
    // starts over.
    models_ = std::make_shared<const ChatterboxModels>(
        ChatterboxModels::load(std::nullopt, progressHandler, dimensions_, std::move(stopToken)));
    logger().info("Chatterbox Multilingual models ready");
}

ChatterboxManager::Audio ChatterboxManager::synthesize(std::string_view text, std::string_view language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    // A load started here reports no progress and has no stop token to cancel it.
    if (!models_) initializeLocked({}, {});
    if (!models_) throw ChatterboxError::processingFailed("models unavailable");
    auto result = ChatterboxSynthesizer(models_).synthesize(text, language, cfgWeight, temperature,
                                                            repetitionPenalty, minP, topP, seed);
    // Must come before the move below, because timingLine reads the sample count.
    logger().info(timingLine(result));
    return {std::move(result.samples), 24000};
}

std::string ChatterboxManager::timingLine(const ChatterboxSynthesizer::Result& result) {
    // The cast truncates: 0.1409 s prints as 140.
    const auto milliseconds = [](double seconds) { return static_cast<long long>(seconds * 1000.0); };
    // 62 steps in 1.9344 s give 1934.4 / 62 = 31.2 ms. Zero steps divide by 1, not by 0.
    const double perToken =
        result.decodeSeconds * 1000.0 / static_cast<double>(result.decodeSteps < 2 ? 1 : result.decodeSteps);
    char line[256];
    // 60000 samples / 24000 print as 2.50s; snprintf cuts a longer line to fit the buffer.
    std::snprintf(line, sizeof line,
                  "Synthesized %.2fs (%lld tokens): prefill %lldms, decode %.1fms/token, flow %lldms, vocoder %lldms",
                  static_cast<double>(result.samples.size()) / 24000.0, static_cast<long long>(result.speechTokenCount),
                  milliseconds(result.prefillSeconds), perToken, milliseconds(result.flowSeconds),
                  milliseconds(result.vocoderSeconds));
    return line;
}

} // namespace korvane
