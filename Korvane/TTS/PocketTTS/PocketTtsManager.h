#pragma once

#include "Korvane/ModelHub/PocketTtsModelPlacement.h"
#include "Korvane/ModelHub/PocketTtsPrecision.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/PocketTTS/PocketTtsComputeUnits.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstants.h"
#include "Korvane/TTS/PocketTTS/PocketTtsLanguage.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class PocketTtsModelStore;
class PocketTtsSession;

// The public entry of PocketTTS synthesis for one language pack: load once
// with `initialize()`, then synthesize whole texts (WAV bytes, a detailed
// result or a file), stream frames, open sessions, and clone, save and load
// voices. It owns one model store for its whole life and hands it to every
// synthesis call as that call's context. Synthesis and sessions are refused
// before a successful `initialize()` and after `cleanup()`; voice cloning
// works at any time. Its own state (the flag and the default voice) is
// guarded by a lock that is never held while a synthesis runs, so calls may
// overlap.
class PocketTtsManager {
public:
    explicit PocketTtsManager(std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice),
                              PocketTtsLanguage language = PocketTtsLanguage::english,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                              PocketTtsComputeUnits computeUnits = PocketTtsComputeUnits::defaultUnits());
    ~PocketTtsManager();
    PocketTtsManager(const PocketTtsManager&) = delete;
    PocketTtsManager& operator=(const PocketTtsManager&) = delete;

    PocketTtsLanguage language() const { return language_; }
    const std::shared_ptr<PocketTtsModelStore>& modelStore() const { return modelStore_; }
    bool isAvailable() const;
    // Loads the store; the manager is ready only once the whole load
    // succeeded. A repeated call reloads nothing.
    void initialize(std::stop_token stopToken = {});
    // Refuses synthesis until the next `initialize()`; the store keeps its
    // models.
    void cleanup();
    void setDefaultVoice(std::string voice);
    std::string defaultVoice() const;

    // A missing voice means the default voice, a missing temperature the
    // language's default. A stop ends the synthesis with the audio made so
    // far.
    std::vector<std::uint8_t> synthesize(std::string_view text, std::optional<std::string> voice = std::nullopt,
                                         std::optional<float> temperature = std::nullopt, bool deEss = false,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                         std::stop_token stopToken = {});
    std::vector<std::uint8_t> synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                         std::optional<float> temperature = std::nullopt, bool deEss = false,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                         std::stop_token stopToken = {});
    PocketTtsSynthesizer::SynthesisResult
    synthesizeDetailed(std::string_view text, std::optional<std::string> voice = std::nullopt,
                       std::optional<float> temperature = std::nullopt, bool deEss = false,
                       std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                       std::stop_token stopToken = {});
    // Returns before the first frame exists.
    PocketTtsSynthesizer::FrameStream
    synthesizeStreaming(std::string_view text, std::optional<std::string> voice = std::nullopt,
                        std::optional<float> temperature = std::nullopt,
                        std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::FrameStream
    synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                        std::optional<float> temperature = std::nullopt,
                        std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    std::shared_ptr<PocketTtsSession> makeSession(std::optional<std::string> voice = std::nullopt,
                                                  std::optional<float> temperature = std::nullopt,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                  std::optional<float> temperature = std::nullopt,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    // Synthesises first and then replaces the file through a temporary
    // sibling, so a failure leaves an existing file as it was.
    void synthesizeToFile(std::string_view text, const std::filesystem::path& outputURL,
                          std::optional<std::string> voice = std::nullopt,
                          std::optional<float> temperature = std::nullopt, bool deEss = false,
                          std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);

    // Whether a Mimi encoder is on disk for the pack (false before loading).
    bool isVoiceCloningAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);
    void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& url);
    // Clones and saves; a failed save is thrown and no voice returned.
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audioFile, const std::filesystem::path& url);
    PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& url);

    // Category "PocketTtsManager".
    static const AppLogger& logger();

private:
    // The context of one call, after the checks every synthesis makes.
    PocketTtsSynthesizer::Context readyContext() const;
    std::string resolvedVoice(const std::optional<std::string>& voice) const;
    float resolvedTemperature(std::optional<float> temperature) const;
    std::shared_ptr<PocketTtsSession> buildSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                   std::optional<std::uint64_t> seed);

    const PocketTtsLanguage language_;
    const std::shared_ptr<PocketTtsModelStore> modelStore_;
    mutable std::mutex lock_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
};

} // namespace korvane
