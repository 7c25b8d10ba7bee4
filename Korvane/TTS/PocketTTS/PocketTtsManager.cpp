/*
 * Turns each public call into a call on PocketTtsSynthesizer, PocketTtsVoiceCloner or the model
 * store. A synthesis first settles its temperature, then passes readyContext(), which throws
 * unless initialize() has succeeded, then settles its voice and hands everything over together
 * with language_. Voices given by name are resolved against defaultVoice_, while the overloads
 * taking PocketTtsVoiceData skip that step. The cloning methods leave the ready flag alone and
 * load the encoder they need on demand. lock_ covers just isInitialized_ and defaultVoice_, and is
 * released before any model work starts.
 */
#include "Korvane/TTS/PocketTTS/PocketTtsManager.h"

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSession.h"
#include "Korvane/TTS/PocketTTS/PocketTtsVoiceCloner.h"

namespace korvane {

namespace fs = std::filesystem;

// The store is created here but loads nothing until initialize(). Because the manager keeps the
// same store for life, a cleanup() followed by initialize() finds the models still loaded.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<fs::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits)
    : language_(language),
      modelStore_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement,
                                                        computeUnits)),
      defaultVoice_(std::move(defaultVoice)) {}

PocketTtsManager::~PocketTtsManager() = default;

// The local static is built on first use, which C++ makes thread-safe, so every manager logs
// through one instance.
const AppLogger& PocketTtsManager::logger() {
    static const AppLogger instance("PocketTtsManager");
    return instance;
}

bool PocketTtsManager::isAvailable() const {
    std::lock_guard guard(lock_);
    return isInitialized_;
}

// The load runs before lock_ is taken, so isAvailable() and the default voice accessors do not
// wait for a long download. If it throws, the flag keeps its earlier value and the error reaches
// the caller.
void PocketTtsManager::initialize(std::stop_token stopToken) {
    modelStore_->loadIfNeeded(stopToken);
    {
        std::lock_guard guard(lock_);
        isInitialized_ = true;
    }
    logger().notice("PocketTtsManager initialized");
}

// Only the flag changes. A call that has already passed readyContext() carries on, since the flag
// is not looked at again after that.
void PocketTtsManager::cleanup() {
    std::lock_guard guard(lock_);
    isInitialized_ = false;
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
    std::lock_guard guard(lock_);
    defaultVoice_ = std::move(voice);
}

// Returns a copy, so the caller never holds a reference to a string that setDefaultVoice() may
// replace on another thread.
std::string PocketTtsManager::defaultVoice() const {
    std::lock_guard guard(lock_);
    return defaultVoice_;
}

// The gate for synthesis and sessions: the flag is read under lock_, and the context is built only
// when it is set. The lock ends with this call, so it guards the check and not the synthesis that
// follows.
PocketTtsSynthesizer::Context PocketTtsManager::readyContext() const {
    std::lock_guard guard(lock_);
    if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
    return {modelStore_};
}

// Any voice given wins, even an empty string, because the test is whether the optional holds a
// value. Must not be called with lock_ held: the default branch takes it, and std::mutex cannot be
// locked twice by one thread.
std::string PocketTtsManager::resolvedVoice(const std::optional<std::string>& voice) const {
    if (voice) return *voice;
    std::lock_guard guard(lock_);
    return defaultVoice_;
}

// A given 0 is kept, since value_or replaces only a missing value. No lock is needed because
// language_ is const.
float PocketTtsManager::resolvedTemperature(std::optional<float> temperature) const {
    return temperature.value_or(PocketTtsLanguages::defaultTemperature(language_));
}

// Delegates to the detailed variant and keeps only the audio, so both share the same checks and
// voice handling.
std::vector<std::uint8_t> PocketTtsManager::synthesize(std::string_view text, std::optional<std::string> voice,
                                                       std::optional<float> temperature, bool deEss,
                                                       std::int64_t maxTokensPerChunk, std::stop_token stopToken) {
    return synthesizeDetailed(text, std::move(voice), temperature, deEss, maxTokensPerChunk, std::move(stopToken))
        .audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                       std::optional<float> temperature, bool deEss,
                                                       std::int64_t maxTokensPerChunk, std::stop_token stopToken) {
    const float t = resolvedTemperature(temperature);
    const auto context = readyContext();
    return PocketTtsSynthesizer::synthesize(context, text, voiceData, t, std::nullopt, deEss, maxTokensPerChunk,
                                            language_, std::move(stopToken))
        .audio;
}

// readyContext() and resolvedVoice() lock one after the other, not together. A setDefaultVoice()
// that lands between them therefore already applies to this synthesis.
PocketTtsSynthesizer::SynthesisResult PocketTtsManager::synthesizeDetailed(std::string_view text,
                                                                           std::optional<std::string> voice,
                                                                           std::optional<float> temperature, bool deEss,
                                                                           std::int64_t maxTokensPerChunk,
                                                                           std::stop_token stopToken) {
    const float t = resolvedTemperature(temperature);
    const auto context = readyContext();
    return PocketTtsSynthesizer::synthesize(context, text, resolvedVoice(voice), t, std::nullopt, deEss,
                                            maxTokensPerChunk, language_, std::move(stopToken));
}

PocketTtsSynthesizer::FrameStream PocketTtsManager::synthesizeStreaming(std::string_view text,
                                                                        std::optional<std::string> voice,
                                                                        std::optional<float> temperature,
                                                                        std::int64_t maxTokensPerChunk) {
    const float t = resolvedTemperature(temperature);
    const auto context = readyContext();
    // The voice is fetched before the stream is made, so a voice that cannot be obtained throws
    // from this call and not from the stream. The call can block here while the store downloads
    // the voice or is busy with other work.
    const PocketTtsVoiceData voiceData = modelStore_->voiceData(resolvedVoice(voice));
    return PocketTtsSynthesizer::synthesizeStreaming(context, text, voiceData, t, std::nullopt, maxTokensPerChunk,
                                                     language_);
}

PocketTtsSynthesizer::FrameStream PocketTtsManager::synthesizeStreaming(std::string_view text,
                                                                        const PocketTtsVoiceData& voiceData,
                                                                        std::optional<float> temperature,
                                                                        std::int64_t maxTokensPerChunk) {
    const float t = resolvedTemperature(temperature);
    const auto context = readyContext();
    return PocketTtsSynthesizer::synthesizeStreaming(context, text, voiceData, t, std::nullopt, maxTokensPerChunk,
                                                     language_);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(std::optional<std::string> voice,
                                                                std::optional<float> temperature,
                                                                std::optional<std::uint64_t> seed) {
    const float t = resolvedTemperature(temperature);
    // Called for its check alone: it throws when the manager is not ready, and the returned
    // context is dropped because buildSession() makes its own.
    readyContext();
    const PocketTtsVoiceData voiceData = modelStore_->voiceData(resolvedVoice(voice));
    return buildSession(voiceData, t, seed);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData,
                                                                std::optional<float> temperature,
                                                                std::optional<std::uint64_t> seed) {
    const float t = resolvedTemperature(temperature);
    readyContext();
    return buildSession(voiceData, t, seed);
}

// Makes no readiness check of its own, so callers must have run readyContext() first, as both
// makeSession() overloads do.
std::shared_ptr<PocketTtsSession> PocketTtsManager::buildSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                                 std::optional<std::uint64_t> seed) {
    return PocketTtsSynthesizer::makeSession({modelStore_}, voiceData, temperature, seed, language_);
}

void PocketTtsManager::synthesizeToFile(std::string_view text, const fs::path& outputURL,
                                        std::optional<std::string> voice, std::optional<float> temperature, bool deEss,
                                        std::int64_t maxTokensPerChunk) {
    // The temperature is resolved here and passed on as a set value, which the inner
    // resolvedTemperature() returns unchanged. No stop token is passed, and the default empty one
    // can never signal a stop, so the file is not cut short that way.
    const auto bytes = synthesize(text, std::move(voice), resolvedTemperature(temperature), deEss, maxTokensPerChunk);
    PocketTtsSynthesizer::replaceFile(bytes, outputURL);
    logger().notice("Saved synthesized audio to: " + outputURL.filename().string());
}

bool PocketTtsManager::isVoiceCloningAvailable() const {
    return modelStore_->isMimiEncoderAvailable();
}

// The encoder must be in the store before it can clone, otherwise the store throws modelNotFound.
// Loading it is a no-op from the second call on, so repeated clones pay for it once.
PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path& audioFile) {
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples) {
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(samples);
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const fs::path& url) {
    PocketTtsVoiceCloner::saveVoice(voice, url);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const fs::path& audioFile, const fs::path& url) {
    PocketTtsVoiceData voice = cloneVoice(audioFile);
    PocketTtsVoiceCloner::saveVoice(voice, url);
    return voice;
}

// Touches neither the store nor the flag, so a saved voice can be read before initialize(). The
// result fits the overloads that take PocketTtsVoiceData.
PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const fs::path& url) {
    return PocketTtsVoiceCloner::loadVoice(url);
}

} // namespace korvane
