#pragma once

#include "Velmora/App/RecordingHUDPresenting.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/TaskThreads.h"

#include <QObject>

#include <memory>

namespace velmora {

class AppModel;
class AppShellBridge;
class NonactivatingRecordingHUDPanel;
class RecordingHUDView;

// Shows and hides the recording panel at the bottom centre of the screen as
// the dictation cycle asks, and publishes its window for the shortcut
// listener while it is shown. A delayed hide waits on `clock` (the
// system's monotonic clock unless a test hands in its own) on a thread of
// its own and comes back to the main thread to hide.
class RecordingHUDController : public QObject, public RecordingHUDPresenting {
public:
    explicit RecordingHUDController(AppModel& model);
    RecordingHUDController(AppModel& model, AppShellBridge& bridge,
                           std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::Clock::system());
    ~RecordingHUDController() override;

    void show() override;
    // A delay of 0 or less (or not a number) hides at once.
    void hide(double seconds) override;
    void hideImmediately() override;

    NonactivatingRecordingHUDPanel& panel() const { return *panel_; }
    RecordingHUDView& view() const { return *view_; }
    bool hideIsPending() const;

private:
    struct DelayedHide;

    void position();
    // Drops a pending delayed hide; its waiting thread wakes and does nothing.
    void cancelDelayedHide();

    RecordingHUDView* view_;
    std::unique_ptr<NonactivatingRecordingHUDPanel> panel_;
    std::shared_ptr<platform::dispatch::Clock> clock_;
    std::shared_ptr<DelayedHide> delayedHide_;
    // The delayed hides' waits, which end with the controller.
    platform::dispatch::TaskThreads waits_;
};

} // namespace velmora
