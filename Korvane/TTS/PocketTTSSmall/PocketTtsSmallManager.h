#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallConstants.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallModel.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallModels.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallSession.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The public entry of the small PocketTTS packs, for one pack: load it
// (`initialize` through the cache, or `load` from a folder), then open
// streaming sessions or synthesize whole texts into samples, WAV bytes or a
// WAV file. Keeps one voice snapshot per voice for the loaded pack and
// gives every session a new engine over the shared models. Its state is
// guarded by a lock that is never held while a voice is prefilled or a
// text is spoken, so calls may overlap.
class PocketTtsSmallManager {
public:
    using FrameStream = PocketTtsSynthesizer::FrameStream;
    using Fp16Snapshot = PocketTtsStateEngine::Fp16Snapshot;

    // Without a default voice, the pack's own ("default" for the Vireon
    // pack, "alba" for the others).
    explicit PocketTtsSmallManager(PocketTtsSmallModel model, std::optional<std::string> defaultVoice = std::nullopt,
                                   platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all,
                                   PocketTtsSmallMimiPrecision mimiPrecision = PocketTtsSmallMimiPrecision::fp16Fused);
    ~PocketTtsSmallManager();
    PocketTtsSmallManager(const PocketTtsSmallManager&) = delete;
    PocketTtsSmallManager& operator=(const PocketTtsSmallManager&) = delete;

    PocketTtsSmallModel model() const { return model_; }
    platform::coreml::MLComputeUnits computeUnits() const { return computeUnits_; }
    PocketTtsSmallMimiPrecision mimiPrecision() const { return mimiPrecision_; }
    std::string defaultVoice() const;
    bool isInitialized() const;
    // Absent before loading.
    std::optional<PocketTtsSmallArch> arch() const;

    // Ensures the pack in the cache below `directory` (or the synthesis
    // cache root) and loads it, again on every call.
    void initialize(const std::optional<std::filesystem::path>& directory = std::nullopt,
                    const DownloadProgressHandler& progressHandler = {}, std::stop_token stopToken = {});
    // Loads the pack folder and forgets every voice snapshot; a failure
    // leaves the previous pack in place.
    void load(const std::filesystem::path& packDirectory);
    void setDefaultVoice(std::string voice);
    std::vector<std::string> availableVoices() const;

    // A started session over a new engine. The voice's snapshot is built on
    // first use (from its key/value snapshot if it has one, else by
    // prefilling its conditioning rows) and kept. Without a seed one is
    // drawn from the system's random source.
    std::shared_ptr<PocketTtsSmallSession> makeSession(std::optional<std::string> voice = std::nullopt,
                                                       std::optional<float> temperature = std::nullopt,
                                                       std::optional<std::uint64_t> seed = std::nullopt);
    // The frames of one text; dropping the stream stops the generation.
    FrameStream synthesizeStreaming(std::string_view text, std::optional<std::string> voice = std::nullopt,
                                    std::optional<float> temperature = std::nullopt,
                                    std::optional<std::uint64_t> seed = std::nullopt);
    // Every sample of one text, mono at 24000 Hz, de-essed on request.
    std::vector<float> synthesizeSamples(std::string_view text, std::optional<std::string> voice = std::nullopt,
                                         std::optional<float> temperature = std::nullopt,
                                         std::optional<std::uint64_t> seed = std::nullopt, bool deEss = false);
    // The same as a peak-normalised 16-bit WAV file image.
    std::vector<std::uint8_t> synthesize(std::string_view text, std::optional<std::string> voice = std::nullopt,
                                         std::optional<float> temperature = std::nullopt,
                                         std::optional<std::uint64_t> seed = std::nullopt, bool deEss = false);
    // De-essed, written to `outputURL` through a temporary sibling, so a
    // failed write leaves an existing file as it was.
    void synthesizeToFile(std::string_view text, const std::filesystem::path& outputURL,
                          std::optional<std::string> voice = std::nullopt,
                          std::optional<float> temperature = std::nullopt,
                          std::optional<std::uint64_t> seed = std::nullopt);

    // "<pack>: <frames> frames, <s.ss>s audio in <ms>ms (RTFx <x.x>)".
    static std::string statisticsLine(std::string_view pack, std::int64_t frames, std::size_t samples,
                                      double elapsedSeconds);
    // Category "PocketTtsSmallManager".
    static const AppLogger& logger();

private:
    struct Loaded {
        std::shared_ptr<const PocketTtsSmallConstants> constants;
        PocketTtsSmallModels models;
    };
    Loaded loadedPack() const;
    Fp16Snapshot buildSnapshot(PocketTtsSmallEngine& engine, const PocketTtsSmallConstants& constants,
                               const std::string& voice) const;

    const PocketTtsSmallModel model_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const PocketTtsSmallMimiPrecision mimiPrecision_;
    mutable std::mutex lock_;
    std::string defaultVoice_;
    std::shared_ptr<const PocketTtsSmallConstants> constants_;
    std::optional<PocketTtsSmallModels> models_;
    std::optional<std::filesystem::path> packDirectory_;
    std::map<std::string, Fp16Snapshot> voiceCache_;
    // Counts loads, so a snapshot built for an earlier pack is not stored.
    std::uint64_t generation_ = 0;
};

} // namespace korvane
