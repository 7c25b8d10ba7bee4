#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

namespace platform::input {

// Key events this process types itself (the paste keystroke of text
// insertion) are announced here before they are sent, so that the
// process's own key listeners can recognise and skip them when they come
// back from the server: a paste must never trigger a shortcut.
class OwnSyntheticInput {
public:
    struct KeyEvent {
        unsigned keycode = 0;
        bool isPress = true;
    };

    // Each key listener holds one and asks it about every synthetic event
    // it receives, in the order received.
    class Listener {
    public:
        Listener();
        ~Listener();
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;

        // True (and forgotten) when the event is the next one this process
        // announced; announcements that never came back expire.
        bool consume(unsigned keycode, bool isPress);

    private:
        friend class OwnSyntheticInput;
        struct Pending {
            KeyEvent event;
            std::chrono::steady_clock::time_point expiry;
        };
        std::mutex lock_;
        std::deque<Pending> pending_;
    };

    // Announces events about to be sent, in sending order.
    static void announce(const std::vector<KeyEvent>& events);
};

} // namespace platform::input
