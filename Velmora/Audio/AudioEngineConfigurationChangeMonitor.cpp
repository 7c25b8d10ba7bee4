/*
 * Keeps at most one registration with a capture engine and pairs it with its removal, be it
 * through a new start, a stop or the destructor.
 */
#include "Velmora/Audio/AudioEngineConfigurationChangeMonitor.h"

namespace velmora {

AudioEngineConfigurationChangeMonitor::~AudioEngineConfigurationChangeMonitor() {
    stop();
}

void AudioEngineConfigurationChangeMonitor::start(const std::shared_ptr<platform::audio::AudioCaptureEngine>& engine,
                                                  std::function<void()> handler) {
    std::lock_guard guard(lock_);
    if (observer_) observer_->engine->removeConfigurationChangeObserver(observer_->token);
    observer_ = Observation{engine, engine->addConfigurationChangeObserver(std::move(handler))};
}

void AudioEngineConfigurationChangeMonitor::stop() {
    // Emptied under the lock, removed after it; a second stop finds nothing to remove.
    std::optional<Observation> taken;
    {
        std::lock_guard guard(lock_);
        taken.swap(observer_);
    }
    if (taken) taken->engine->removeConfigurationChangeObserver(taken->token);
}

} // namespace velmora
