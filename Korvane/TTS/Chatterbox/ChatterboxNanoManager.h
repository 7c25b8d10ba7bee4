#pragma once

#include "Korvane/ModelHub/ChatterboxNanoOutputCapacity.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Chatterbox/ChatterboxDimensions.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <vector>

namespace korvane {

struct ChatterboxNanoModels;

// The public entry of Chatterbox Nano synthesis for one output capacity,
// fixed at creation: the multilingual manager's lifecycle, lock and timing
// line around the Nano model set and synthesizer.
class ChatterboxNanoManager {
public:
    struct Audio {
        std::vector<float> samples;
        // Always 24000.
        int sampleRate = 24000;
    };

    explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity = ChatterboxNanoOutputCapacity::standard,
                                   ChatterboxDimensions dimensions = ChatterboxDimensions::nano());
    ~ChatterboxNanoManager();
    ChatterboxNanoManager(const ChatterboxNanoManager&) = delete;
    ChatterboxNanoManager& operator=(const ChatterboxNanoManager&) = delete;

    void initialize(const DownloadProgressHandler& progressHandler = {}, std::stop_token stopToken = {});

    // ChatterboxNanoConstants holds the package's standard settings.
    Audio synthesize(std::string_view text, float temperature, std::int64_t topK, float topP,
                     float repetitionPenalty, std::uint64_t seed);

    ChatterboxNanoOutputCapacity outputCapacity() const { return outputCapacity_; }

    // Category "ChatterboxNanoManager".
    static const AppLogger& logger();

private:
    void initializeLocked(const DownloadProgressHandler& progressHandler, std::stop_token stopToken);

    const ChatterboxNanoOutputCapacity outputCapacity_;
    const ChatterboxDimensions dimensions_;
    std::mutex mutex_;
    std::shared_ptr<const ChatterboxNanoModels> models_;
};

} // namespace korvane
