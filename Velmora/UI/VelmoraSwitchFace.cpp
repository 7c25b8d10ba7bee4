/*
 * Places and paints the track and knob for one on/off value, using only the rectangle and colours
 * handed in.
 */
#include "Velmora/UI/VelmoraSwitchFace.h"

#include <QPainter>

namespace velmora {

QRectF VelmoraSwitchFace::knobRect(const QRectF& track) const {
    const qreal shift = isOn ? knobTravel : 0;
    // With a track from 4 to 48 the knob starts at 4 + 3 = 7 when off and at 25 when on, ending at
    // 45.
    return QRectF(track.left() + knobPadding + shift, track.top() + knobPadding, knobDiameter, knobDiameter);
}

void VelmoraSwitchFace::paintTrack(QPainter& painter, const QRectF& track, const QColor& accent,
                                   const QColor& secondary) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const qreal radius = track.height() / 2;
    if (isOn) {
        painter.setBrush(accent);
        painter.drawRoundedRect(track, radius, radius);
    } else {
        // Multiplying keeps an opacity the caller has set; it is divided out again below so that
        // the knob is not faded.
        painter.setOpacity(painter.opacity() * offTrackOpacity);
        painter.setBrush(secondary);
        painter.drawRoundedRect(track, radius, radius);
        painter.setOpacity(painter.opacity() / offTrackOpacity);
    }
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect(track));
    painter.restore();
}

} // namespace velmora
