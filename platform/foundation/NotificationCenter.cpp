/*
 * Keeps a registry of named callbacks under one mutex and runs the matching ones on post. Tokens
 * count upwards and key an ordered map, which is what makes observers run in the order they were
 * added. post works on copies, so an observer removed while a post is under way may still be
 * called by it.
 */
#include "platform/foundation/NotificationCenter.h"

#include <vector>

namespace platform::foundation {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name, std::function<void()> action) {
    std::lock_guard<std::mutex> guard(mutex_);
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, Observer{std::move(name), std::move(action)});
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard<std::mutex> guard(mutex_);
    observers_.erase(token);
}

void NotificationCenter::post(const std::string& name) {
    // Called outside the lock, so that observers may change the registry.
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& [token, observer] : observers_) {
            if (observer.name == name) actions.push_back(observer.action);
        }
    }
    for (const auto& action : actions) action();
}

} // namespace platform::foundation
