#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace velmora {

// The drawn track and knob of the switch. The knob's centre lies 13 points
// from the track's leading edge when off and 31 points when on.
struct VelmoraSwitchFace {
    static constexpr qreal trackWidth = 44;
    static constexpr qreal trackHeight = 26;
    static constexpr qreal knobDiameter = 20;
    static constexpr qreal knobPadding = 3;
    // 44 - 26: the knob's travel from one end to the other.
    static constexpr qreal knobTravel = trackWidth - trackHeight;
    // Between the label and the track.
    static constexpr qreal labelSpacing = 8;
    // Off, the track takes the secondary colour at this opacity.
    static constexpr qreal offTrackOpacity = 0.35;

    bool isOn = false;

    QRectF knobRect(const QRectF& track) const;
    // `accent` fills the track when on, `secondary` (at 0.35) when off.
    void paintTrack(QPainter& painter, const QRectF& track, const QColor& accent, const QColor& secondary) const;
};

} // namespace velmora
