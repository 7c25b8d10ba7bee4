#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace platform::foundation {

// Delivers named notifications to the observers registered for the name.
// Posting calls the observers on the posting thread, one after another, in
// the order they were added; an observer may add or remove observers.
class NotificationCenter {
public:
    using ObserverToken = std::uint64_t;

    // The process-wide center.
    static NotificationCenter& defaultCenter();

    ObserverToken addObserver(std::string name, std::function<void()> action);
    void removeObserver(ObserverToken token);
    void post(const std::string& name);

private:
    struct Observer {
        std::string name;
        std::function<void()> action;
    };

    std::mutex mutex_;
    std::map<ObserverToken, Observer> observers_;
    ObserverToken nextToken_ = 1;
};

} // namespace platform::foundation
