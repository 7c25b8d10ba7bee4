#pragma once

#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/XvfbTestServer.h"

#include <QApplication>
#include <QColor>
#include <QImage>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QObject;
class QPixmap;
class QPropertyAnimation;
class QWidget;

namespace velmora::testing {

// The brand's accent in the light and the dark appearance.
inline const QColor lightAccent(47, 99, 233);
inline const QColor darkAccent(120, 162, 255);

// A private X server and the test program's QApplication on it, shared by
// every case of the program (a process holds one QApplication).
class UiTestSession {
public:
    static UiTestSession& shared();
    // The screen of the server, read when `shared()` first makes it.
    static std::string& screen();

    platform::testing::XvfbTestServer xvfb;

private:
    UiTestSession();
    platform::testing::TemporaryDirectory runtimeFolder_;
    std::unique_ptr<QApplication> application_;
};

// Runs the event loop until `condition` holds or `limit` passes.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
// Runs the event loop for a while, for events that must not change anything.
void processEventsFor(int milliseconds);
// Shows `window` as a top-level window and waits until it is the active
// window with its first paint done.
bool showActive(QWidget& window);
// The widget drawn alone on a transparent image: what it paints, at full
// resolution, with nothing behind it.
QImage renderAlone(QWidget& widget);
// Whether two colours agree within `tolerance` in every channel.
bool near(const QColor& actual, const QColor& expected, int tolerance = 3);
// The colour of a picture's most opaque pixel: a symbol's tint.
QColor iconTint(const QPixmap& pixmap);
// Every colour `root` and the widgets below it show that comes from a
// palette or a tint, by the kind of widget that shows it: the labels' text
// and pictures, the buttons' icons, the chevrons and the symbols.
std::vector<std::pair<QString, QColor>> shownColours(QWidget& root);

// The property animations running below `root` (the root's own included).
std::vector<QPropertyAnimation*> runningAnimations(const QObject& root);
// Brings every running animation below `root` to its end at once, so that
// a case checks where a change ends rather than how long it takes.
void finishAnimations(const QObject& root);

// For as long as it lives, the application's style reports no widget
// animation time, as it does where motion is turned off.
class ReducedMotion {
public:
    ReducedMotion();
    ~ReducedMotion();
    ReducedMotion(const ReducedMotion&) = delete;
    ReducedMotion& operator=(const ReducedMotion&) = delete;

private:
    QString previousStyleSheet_;
};

} // namespace velmora::testing
