#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2p.h"
#include "Korvane/TTS/LuxTTS/LuxTtsSynthesisResult.h"
#include "Korvane/TTS/LuxTTS/LuxTtsSynthesizer.h"
#include "platform/coreml/MLComputeUnits.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class LuxTtsModelStore;

// The public entry of LuxTTS: speech in the voice of a prompt recording,
// from English text, phonemes or token ids. It owns the model store and the
// synthesizer built on it while initialised, and one English converter made
// on first need and kept for its whole life.
//
// Operations may be called from several threads. The manager's state sits
// behind a lock that is never held while models load or a synthesis runs,
// so another operation may run meanwhile: a synthesis keeps the store and
// synthesizer it began with, and a clean-up during it unloads the store, so
// its next model access fails with LuxTtsError.notInitialized.
class LuxTtsManager {
public:
    explicit LuxTtsManager(std::optional<std::filesystem::path> directory = std::nullopt, std::string variant = "gpu",
                           std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride = std::nullopt);
    ~LuxTtsManager();
    LuxTtsManager(const LuxTtsManager&) = delete;
    LuxTtsManager& operator=(const LuxTtsManager&) = delete;

    // A manager that has downloaded and loaded its models.
    static std::unique_ptr<LuxTtsManager>
    downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory, std::string variant,
                      std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride = std::nullopt);

    bool isAvailable() const;
    // Fetches the models when missing and loads them; nothing when ready.
    // A failure leaves the manager as it was.
    void initialize(const DownloadProgressHandler& progressHandler = {});
    // The English converter, made from the shipped resources on first call.
    LuxTtsG2p englishG2p();
    // The converter when one has been made.
    std::optional<LuxTtsG2p> loadedEnglishG2p() const;

    // Text and transcript go through the English converter; the marks of
    // the text that leave no token ("(", "»", "...") may each bring a pause.
    LuxTtsSynthesisResult synthesizeText(std::string_view text, const std::filesystem::path& promptAudio,
                                         std::string_view promptText, float speed, std::uint64_t seed,
                                         std::int64_t maxRedraws, std::stop_token stopToken = {});
    // `extraPauseAllowance` pauses, evenly spread, are allowed beside those
    // of the punctuation.
    LuxTtsSynthesisResult synthesizePhonemes(std::string_view phonemes, const std::filesystem::path& promptAudio,
                                             std::string_view promptPhonemes, float speed, std::uint64_t seed,
                                             std::int64_t maxRedraws, std::int64_t extraPauseAllowance,
                                             std::stop_token stopToken = {});
    LuxTtsSynthesisResult synthesizeTokenIds(const std::vector<std::int64_t>& tokenIds,
                                             const std::filesystem::path& promptAudio,
                                             const std::vector<std::int64_t>& promptTokenIds, float speed,
                                             std::uint64_t seed, std::int64_t maxRedraws,
                                             std::int64_t extraPauseAllowance, std::stop_token stopToken = {});

    // Unloads the models and forgets store and synthesizer; the converter
    // stays.
    void cleanup();

    // The relative places (i + 0.5) / k of k extra pauses; none for k ≤ 0.
    static std::vector<double> extraPausePositions(std::int64_t extraPauseAllowance);

    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    const std::string& variant() const { return variant_; }

private:
    struct Ready {
        std::shared_ptr<LuxTtsModelStore> store;
        std::optional<LuxTtsSynthesizer> synthesizer;
    };
    Ready ready() const;
    LuxTtsSynthesisResult synthesizeSpans(const Ready& ready, const std::vector<std::int64_t>& tokenIds,
                                          const std::filesystem::path& promptAudio,
                                          const std::vector<std::int64_t>& promptTokenIds, float speed,
                                          std::uint64_t seed, std::int64_t maxRedraws,
                                          const std::vector<double>& extraPausePositions,
                                          const std::stop_token& stopToken) const;

    AppLogger logger_{"LuxTtsManager"};
    std::optional<std::filesystem::path> directory_;
    std::string variant_;
    std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride_;

    mutable std::mutex mutex_;
    std::shared_ptr<LuxTtsModelStore> store_;
    std::optional<LuxTtsSynthesizer> synthesizer_;
    std::optional<LuxTtsG2p> g2p_;
};

} // namespace korvane
