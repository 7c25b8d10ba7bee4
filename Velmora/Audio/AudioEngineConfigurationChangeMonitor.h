#pragma once

#include "platform/audio/AudioCaptureEngine.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

// Watches one capture engine for changes of its input device or
// configuration. The handler runs on the engine's thread that noticed.
class AudioEngineConfigurationChangeMonitor {
public:
    AudioEngineConfigurationChangeMonitor() = default;
    // Stops.
    ~AudioEngineConfigurationChangeMonitor();
    AudioEngineConfigurationChangeMonitor(const AudioEngineConfigurationChangeMonitor&) = delete;
    AudioEngineConfigurationChangeMonitor& operator=(const AudioEngineConfigurationChangeMonitor&) = delete;

    // Replaces any current observation.
    void start(const std::shared_ptr<platform::audio::AudioCaptureEngine>& engine, std::function<void()> handler);
    void stop();

private:
    struct Observation {
        std::shared_ptr<platform::audio::AudioCaptureEngine> engine;
        platform::audio::AudioCaptureEngine::ObserverToken token;
    };

    std::mutex lock_;
    std::optional<Observation> observer_;
};

} // namespace velmora
