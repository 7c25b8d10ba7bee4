#pragma once

#include "Velmora/App/RecordingHUDPresenting.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace velmora {

class AppModel;
class AppShellBridge;
class NonactivatingRecordingHUDPanel;
class RecordingHUDView;

// Shows and hides the recording panel at the bottom centre of the screen as
// the dictation cycle asks, and publishes its window for the shortcut
// listener while it is shown.
class RecordingHUDController : public QObject, public RecordingHUDPresenting {
public:
    explicit RecordingHUDController(AppModel& model);
    RecordingHUDController(AppModel& model, AppShellBridge& bridge);
    ~RecordingHUDController() override;

    void show() override;
    // A delay of 0 or less (or not a number) hides at once.
    void hide(double seconds) override;
    void hideImmediately() override;

    NonactivatingRecordingHUDPanel& panel() const { return *panel_; }
    RecordingHUDView& view() const { return *view_; }
    bool hideIsPending() const { return hideTimer_.isActive(); }

private:
    void position();

    RecordingHUDView* view_;
    std::unique_ptr<NonactivatingRecordingHUDPanel> panel_;
    QTimer hideTimer_;
};

} // namespace velmora
