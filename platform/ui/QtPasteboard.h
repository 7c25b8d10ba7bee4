#pragma once

#include "platform/ui/Pasteboard.h"

#include <chrono>
#include <memory>

namespace platform::ui {

// The desktop clipboard (the X11 CLIPBOARD selection, or the Wayland
// clipboard on Qt's Wayland platform) through Qt's clipboard, which needs
// the application's QGuiApplication. The desktop keeps no change count, so
// this one counts: every write of ours, and every time another program
// takes the clipboard over, which Qt reports through the event loop. It
// also counts the reads of our last write by other programs, which Qt
// serves through the event loop.
class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;

    int64_t changeCount() override;
    void clearContents() override;
    bool setString(std::string_view text) override;
    std::optional<std::string> string() override;
    std::optional<int64_t> readsOfLastWrite() override;
    bool setPrimarySelection(std::string_view text) override;

    // Shared with the data of each write.
    struct State;

private:
    std::shared_ptr<State> state_;
};

// Waits on the event loop of the main thread, so that the window, the
// clipboard and input keep being served meanwhile; any other thread sleeps.
void waitRunningEvents(std::chrono::milliseconds duration);
// Lets pending events of the calling thread run once.
void processPendingEvents();

} // namespace platform::ui
