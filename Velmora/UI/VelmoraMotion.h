#pragma once

#include <QByteArray>
#include <QEasingCurve>
#include <QPixmap>
#include <QVariant>

#include <optional>

class QBoxLayout;
class QObject;
class QPropertyAnimation;
class QWidget;

namespace velmora {

// The few animated changes of the views (a section or a history row opening
// and closing, a removed list row, the copy confirmation), all with Qt's
// property animations, and all skipped where the desktop reduces motion.
//
// Qt 6.4 reads no reduced-motion setting of the desktop: its generic, GNOME
// and KDE themes report no general interface effects on any desktop
// (QApplication::isEffectEnabled(Qt::UI_General) is always false there, so
// it cannot tell a desktop that turned motion off from one that did not).
// What it does expose is the style's widget animation time,
// QStyle::SH_Widget_Animation_Duration, which is 0 where a style or platform
// theme turns widget animations off; that is what is honoured here.
struct VelmoraMotion {
    struct Durations {
        static constexpr double disclosureSeconds = 0.16;
        static constexpr double removalSeconds = 0.14;
        static constexpr double copyFeedbackSeconds = 0.12;
    };

    static bool isReduced(const QWidget& widget);
    // The platform's ease-in-out: a cubic Bézier from (0.42, 0) to (0.58, 1).
    static QEasingCurve easeInOut();

    // Animates `property` of `target` to `end` over `seconds`, ease-in-out,
    // replacing a running animation of the same property (which then starts
    // from where it is). The animation belongs to `target` and is deleted
    // when it ends or is replaced. Where motion is reduced, or `widget` is
    // not on screen, the end value is set at once and nothing is returned.
    static QPropertyAnimation* animate(QObject& target, const QByteArray& property, const QVariant& end, double seconds,
                                       const QWidget& widget);
    // The running animation of `property` on `target`, if any.
    static QPropertyAnimation* running(const QObject& target, const QByteArray& property);

    // Shows or hides `body`, growing or shrinking its height over `seconds`
    // (at once for 0, ending a change still under way).
    static void setShown(QWidget& body, bool shown, double seconds);
    // Whether `body` is still opening or closing.
    static bool isChanging(const QWidget& body);

    // A row of a list that is about to go, as a picture taken while it is
    // still on screen, with its place in the list's layout.
    struct RemovedRow {
        QPixmap picture;
        QBoxLayout* layout = nullptr;
        int index = 0;
    };
    // Nothing where motion is reduced or the row is not on screen.
    static std::optional<RemovedRow> pictureOfRow(QWidget& row, QBoxLayout& layout);
    // Puts the picture back at its place, in the list rebuilt without the
    // row, and closes it over `seconds`. It holds no controls of its own.
    static void closeRemovedRow(const RemovedRow& row, double seconds);
};

} // namespace velmora
