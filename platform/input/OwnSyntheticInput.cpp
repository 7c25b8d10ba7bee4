/*
 * Keeps a separate queue of announced key events for each live listener, and strikes an event off
 * when that listener sees it come back. An announcement is copied into every queue, so one
 * listener's match leaves the others' untouched. The lock of the listener set is taken before a
 * queue's own lock, and new code must keep that order.
 */
#include "platform/input/OwnSyntheticInput.h"

#include <algorithm>
#include <set>

namespace platform::input {
namespace {

// Long enough for a loaded server to echo the events back.
constexpr auto announcementLifetime = std::chrono::seconds(5);

std::mutex listenersLock;
std::set<OwnSyntheticInput::Listener*>& listeners() {
    static std::set<OwnSyntheticInput::Listener*> all;
    return all;
}

} // namespace

OwnSyntheticInput::Listener::Listener() {
    std::lock_guard guard(listenersLock);
    listeners().insert(this);
}

OwnSyntheticInput::Listener::~Listener() {
    std::lock_guard guard(listenersLock);
    listeners().erase(this);
}

bool OwnSyntheticInput::Listener::consume(unsigned keycode, bool isPress) {
    std::lock_guard guard(lock_);
    const auto now = std::chrono::steady_clock::now();
    while (!pending_.empty() && pending_.front().expiry < now) pending_.pop_front();
    // The match may stand behind other entries, which stay queued. Two equal announcements need
    // two calls to use them up.
    auto match = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& pending) {
        return pending.event.keycode == keycode && pending.event.isPress == isPress;
    });
    if (match == pending_.end()) return false;
    pending_.erase(match);
    return true;
}

void OwnSyntheticInput::announce(const std::vector<KeyEvent>& events) {
    const auto expiry = std::chrono::steady_clock::now() + announcementLifetime;
    std::lock_guard guard(listenersLock);
    for (Listener* listener : listeners()) {
        std::lock_guard listenerGuard(listener->lock_);
        for (const KeyEvent& event : events) listener->pending_.push_back({event, expiry});
    }
}

} // namespace platform::input
