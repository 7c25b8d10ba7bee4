/*
 * Serialises NeuTTS synthesis behind one mutex and loads the models on first need. initialize and
 * synthesize both take the lock and go through initializeLocked, which does nothing once models_
 * is set. Each synthesis makes a fresh synthesizer over the shared models, logs its timings and
 * hands the samples to the caller.
 */
#include "Korvane/TTS/NeuTTS/NeuTtsManager.h"

#include "Korvane/TTS/NeuTTS/NeuTtsPrompt.h"

#include <algorithm>
#include <cstdio>

namespace korvane {

NeuTtsManager::NeuTtsManager(NeuTtsModels::StateLayout layout) : layout_(layout) {}

NeuTtsManager::~NeuTtsManager() = default;

const AppLogger& NeuTtsManager::logger() {
    static const AppLogger instance("NeuTtsManager");
    return instance;
}

void NeuTtsManager::initialize(const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    initializeLocked(progressHandler, std::move(stopToken));
}

// The caller must hold mutex_, which is not recursive; that is why synthesize calls this and not
// initialize. If the load throws, models_ stays null and the next call tries again.
void NeuTtsManager::initializeLocked(const DownloadProgressHandler& progressHandler, std::stop_token stopToken) {
    if (models_) return;
    models_ = std::make_shared<const NeuTtsModels>(
        NeuTtsModels::load(std::nullopt, progressHandler, layout_, std::move(stopToken)));
    logger().info("NeuTTS-2E models ready");
}

NeuTtsManager::Audio NeuTtsManager::synthesize(std::string_view text, std::string_view speaker,
                                               std::string_view emotion, float temperature, std::int64_t topK,
                                               std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    if (!models_) initializeLocked({}, {});
    if (!models_) throw NeuTtsPrompt::PromptError::missingSpecialToken("models unavailable");
    auto result = NeuTtsSynthesizer(models_).synthesize(text, speaker, emotion, temperature, topK, seed);
    // Must come before the return, which moves out the samples whose count the line reports.
    logger().info(timingLine(result));
    return {std::move(result.samples), 24000};
}

std::string NeuTtsManager::timingLine(const NeuTtsSynthesizer::Result& result) {
    const auto milliseconds = [](double seconds) { return static_cast<long long>(seconds * 1000.0); };
    // The count is raised to at least 1 to avoid dividing by zero; 1.5 seconds over 120 tokens
    // gives 12.5.
    const double perToken =
        result.decodeSeconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(result.generatedTokenCount, 1));
    char line[256];
    std::snprintf(line, sizeof line, "Synthesized %.2fs (%lld codes): prefill %lldms, decode %.1fms/token, codec %lldms",
                  static_cast<double>(result.samples.size()) / 24000.0, static_cast<long long>(result.codeCount),
                  milliseconds(result.prefillSeconds), perToken, milliseconds(result.codecSeconds));
    return line;
}

} // namespace korvane
