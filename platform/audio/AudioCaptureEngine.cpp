/*
 * Keeps a set of callbacks keyed by token under one mutex and calls them when the input changes.
 */
#include "platform/audio/AudioCaptureEngine.h"

#include <vector>

namespace platform::audio {

AudioCaptureEngine::ObserverToken AudioCaptureEngine::addConfigurationChangeObserver(std::function<void()> observer) {
    std::lock_guard guard(observersMutex_);
    ObserverToken token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void AudioCaptureEngine::removeConfigurationChangeObserver(ObserverToken token) {
    // Declared before the guard, so the observer is destroyed after the mutex is released.
    std::function<void()> removed;
    std::lock_guard guard(observersMutex_);
    auto found = observers_.find(token);
    if (found == observers_.end()) return;
    removed = std::move(found->second);
    observers_.erase(found);
}

void AudioCaptureEngine::postConfigurationChange() {
    std::vector<std::function<void()>> current;
    {
        std::lock_guard guard(observersMutex_);
        for (const auto& [token, observer] : observers_) current.push_back(observer);
    }
    // Runs unlocked, so an observer may add or remove observers; one removed meanwhile can still
    // be called from this copy.
    for (const auto& observer : current) observer();
}

} // namespace platform::audio
