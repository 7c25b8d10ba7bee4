#pragma once

// How the accessibility helper finds the application in front and the
// element that has the keyboard focus on a desktop of real size: the
// applications are asked all at once (a program that stopped answering
// costs one messaging timeout, however many there are), never the
// helper's own client, and an application's focus is looked for in its
// active window, through the toolkit's own search where it offers one.
// It includes the AT-SPI and GLib headers: for the helper's .cpp files.

#include "platform/accessibility/AtspiTree.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::accessibility::atspi {

// The request a search answers: the bound of each message, the end of the
// whole walk, and who hears of every answered message (the client, whose
// deadline moves with them). A message that takes the whole messaging
// timeout went unanswered: the application stopped answering, and the
// search ends there instead of asking it again and again.
class Search {
public:
    using Clock = std::chrono::steady_clock;
    Search(std::chrono::milliseconds messagingTimeout, Clock::time_point end, std::function<void()> answered)
        : messagingTimeout_(messagingTimeout), end_(end), answered_(std::move(answered)) {}

    // Runs one library call of the search and notes whether it was answered.
    template <typename Call>
    auto ask(Call call) {
        const auto sent = Clock::now();
        auto result = call();
        note(Clock::now() - sent);
        return result;
    }
    void note(Clock::duration took);
    void answered() const {
        if (answered_) answered_();
    }
    // An application left a message unanswered.
    void stall() { stalled_ = true; }
    // Whether the search must end: past its end, or an application stopped
    // answering.
    bool over() const { return stalled_ || Clock::now() >= end_; }
    std::chrono::milliseconds messagingTimeout() const { return messagingTimeout_; }
    // The bound of a message that does much work (a toolkit's own search,
    // the children of a long page's box): a toolkit on a busy machine takes
    // seconds for it. The helper vouches for itself while it waits for one:
    // only a helper caught in the library goes silent. It never reaches
    // past the search's end.
    std::chrono::milliseconds largeMessageTimeout() const;
    // Runs `call`, a library call that blocks for up to the large
    // message's timeout, telling the client meanwhile that the helper is
    // getting on.
    template <typename Call>
    auto vouchingFor(Call call) {
        Vouch vouch(*this);
        return call();
    }

private:
    class Vouch {
    public:
        explicit Vouch(const Search& search);
        ~Vouch();

    private:
        std::mutex mutex_;
        std::condition_variable ended_;
        bool done_ = false;
        std::thread thread_;
    };

    std::chrono::milliseconds messagingTimeout_;
    Clock::time_point end_;
    std::function<void()> answered_;
    bool stalled_ = false;
};

// An application on the bus with the windows it has, as far as it answered.
struct ApplicationInFront {
    GRef<AtspiAccessible> application;
    int32_t processIdentifier = 0;
    // Its active window, by its place among the application's children.
    std::optional<gint> activeWindow;
};

// The applications on the bus other than `excluded`'s (the client's own
// process, which waits for the answer and could not give one), or only
// those of `only`, each with its active window, in the bus's order. All
// are asked at once; one that did not answer within the messaging timeout
// is left out.
std::vector<ApplicationInFront> applicationsWithWindows(Search& search, int32_t excluded,
                                                        std::optional<int32_t> only = std::nullopt);

// The element that has the keyboard focus in `application`: in its active
// window when it has one, else in each of its windows, the last first.
GRef<AtspiAccessible> focusedElementOf(const ApplicationInFront& application, Search& search);

} // namespace platform::accessibility::atspi
