#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Chatterbox/ChatterboxDimensions.h"
#include "Korvane/TTS/Chatterbox/ChatterboxSynthesizer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct ChatterboxModels;

// The public entry of multilingual Chatterbox synthesis. Loads the model set
// once (at `initialize` or the first `synthesize`), runs one request at a
// time on it and logs one timing line per request.
class ChatterboxManager {
public:
    struct Audio {
        std::vector<float> samples;
        // Always 24000.
        int sampleRate = 24000;
    };

    ChatterboxManager();
    // Holds the model set against `dimensions` rather than the family's
    // constants (scaled-down model sets).
    explicit ChatterboxManager(ChatterboxDimensions dimensions);
    ~ChatterboxManager();
    ChatterboxManager(const ChatterboxManager&) = delete;
    ChatterboxManager& operator=(const ChatterboxManager&) = delete;

    // Nothing when the set is loaded; otherwise loads it from the default
    // cache (the model set's failure passes through and the next call tries
    // again).
    void initialize(const DownloadProgressHandler& progressHandler = {}, std::stop_token stopToken = {});

    // The language and text are checked by the synthesizer; its failures
    // pass through and write no timing line. ChatterboxConstants holds the
    // package's standard settings.
    Audio synthesize(std::string_view text, std::string_view language, float cfgWeight, float temperature,
                     float repetitionPenalty, float minP, float topP, std::uint64_t seed);

    // "Synthesized 2.50s (62 tokens): prefill 140ms, decode 31.2ms/token,
    // flow 410ms, vocoder 95ms"; the decode time is divided by 1 when there
    // were fewer than two steps.
    static std::string timingLine(const ChatterboxSynthesizer::Result& result);

    // Category "ChatterboxManager".
    static const AppLogger& logger();

private:
    void initializeLocked(const DownloadProgressHandler& progressHandler, std::stop_token stopToken);

    const ChatterboxDimensions dimensions_;
    std::mutex mutex_;
    std::shared_ptr<const ChatterboxModels> models_;
};

} // namespace korvane
