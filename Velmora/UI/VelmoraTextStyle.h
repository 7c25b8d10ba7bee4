#pragma once

#include <QColor>
#include <QFont>

#include <string>

class QLabel;
class QWidget;

namespace velmora {

// The semantic text styles of the views (caption, subheadline, …) as fonts
// sized from the application font, and the few shared text treatments.
struct VelmoraTextStyle {
    static QFont caption();
    static QFont callout();
    static QFont subheadline(QFont::Weight weight = QFont::Normal);
    static QFont headline();
    static QFont title2();
    static QFont title3(QFont::Weight weight = QFont::Normal);

    // The secondary and tertiary foreground of `widget`'s palette.
    static QColor secondary(const QWidget& widget);
    static QColor tertiary(const QWidget& widget);
    static QColor orange();
    static QColor green();

    static void setTextColor(QWidget& widget, const QColor& color);
    // Red text of a destructive button, faded while it is disabled.
    static void setDestructiveTextColor(QWidget& widget);
    // An explanatory text that wraps instead of being cut off.
    static void makeWrapping(QLabel& label);
};

// The handle by which tools and tests find a control: its object name.
void setAccessibilityIdentifier(QWidget& widget, const std::string& identifier);

} // namespace velmora
