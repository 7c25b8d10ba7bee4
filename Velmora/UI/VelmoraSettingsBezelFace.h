#pragma once

#include "Velmora/UI/VelmoraColorScheme.h"
#include "Velmora/UI/VelmoraSettingsBezelButtonStyle.h"

#include <QColor>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace velmora {

// The drawn bezel of one button in one state: what the button style makes
// of its values, the colour scheme, enablement and the press.
struct VelmoraSettingsBezelFace {
    static constexpr qreal horizontalPadding = 14;
    static constexpr qreal cornerRadius = 8;

    VelmoraColorScheme colorScheme = VelmoraColorScheme::light;
    bool isEnabled = true;
    // Resolved for the colour scheme.
    QColor fill;
    bool prominent = false;
    bool usesDarkTextInDarkMode = true;
    qreal verticalPadding = 6;
    bool isPressed = false;

    QColor textColor() const;
    // The fill of a prominent button, clear otherwise.
    QColor background() const;
    // 1 for a plain button, 0 (none) for a prominent one.
    qreal borderWidth() const { return prominent ? 0 : 1; }
    // Of the whole face: 0.45 disabled (pressed or not), 0.82 pressed, else 1.
    qreal opacity() const;

    // The bezel around a label of `labelSize`.
    QSizeF size(const QSizeF& labelSize) const;
    QRectF labelRect(const QRectF& bezel) const;
    // Background and border; the label is drawn by the caller at
    // labelRect() in textColor(), under the same opacity.
    void paintBezel(QPainter& painter, const QRectF& bezel) const;
};

} // namespace velmora
