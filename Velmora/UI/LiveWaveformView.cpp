/*
 * Keeps a rolling history of input levels and paints it as a row of vertically centred bars. A
 * timer calls tick(), which copies the level last given to setLevel() into the history, so a level
 * that is replaced between two ticks leaves no bar. paintEvent() turns the history into rectangles
 * through the static barRects(), which depends on nothing but its arguments and the constants.
 */
#include "Velmora/UI/LiveWaveformView.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velmora {

LiveWaveformView::LiveWaveformView(float level, QWidget* parent)
    : QWidget(parent), level_(level), samples_(Constants::initialSampleCount, Constants::initialSample) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The bars speak for themselves; the recording content carries the label.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
    // Qt's timers also fire inside a menu's own event loop, so the graph keeps
    // moving while the language menu is open.
    sampleTimer_.setInterval(Constants::sampleIntervalMilliseconds);
    sampleTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sampleTimer_, &QTimer::timeout, this, [this] { tick(); });
    sampleTimer_.start();
}

void LiveWaveformView::setLevel(float level) {
    level_ = level;
    update();
}

void LiveWaveformView::tick() {
    // The comparison with 0 is false for negative levels and for NaN, so both become 0: -0.2 is
    // stored as 0, 0.5 as 0.5 and 1.7 as 1.
    double clamped = level_ > 0 ? static_cast<double>(level_) : 0.0;
    if (level_ > 1) clamped = 1;
    if (std::isnan(level_)) clamped = 0;
    samples_.push_back(clamped);
    while (samples_.size() > Constants::maximumSampleCount) samples_.pop_front();
    update();
}

std::vector<QRectF> LiveWaveformView::barRects(const std::deque<double>& samples, double width, double height) {
    const auto barCount = static_cast<std::size_t>(std::max(1.0, std::floor(width / Constants::barPitch)));
    const std::size_t visible = std::min(barCount, samples.size());
    std::vector<QRectF> bars;
    if (visible == 0) return bars;
    const double c = static_cast<double>(visible);
    // The row is 4.5 * c wide less the gap of 2 after its last bar, and the rest is split between
    // both sides. A width of 200 gives 44 bars, a row of 196 and x0 = 2.
    const double x0 = (width - Constants::barPitch * c + 2) / 2;
    const double minimumHeight = std::max(0.04 * height, 3.0);
    const double fullHeight = std::max(height, 3.0);
    bars.reserve(visible);
    for (std::size_t i = 0; i < visible; ++i) {
        // Skips the oldest samples when the history is longer than the row: with 96 samples and 44
        // bars the first index is 52.
        const double sample = samples[samples.size() - visible + i];
        double barHeight;
        if (sample <= 0.04) {
            barHeight = minimumHeight;
        } else if (sample > 1) {
            barHeight = fullHeight;
        } else {
            barHeight = std::max(sample * height, 3.0);
        }
        bars.emplace_back(x0 + Constants::barPitch * static_cast<double>(i), (height - barHeight) / 2,
                          Constants::barWidth, barHeight);
    }
    return bars;
}

void LiveWaveformView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    QColor white(Qt::white);
    white.setAlphaF(0.92f);
    painter.setBrush(white);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const QRectF& bar : barRects(samples_, width(), height())) {
        path.addRoundedRect(bar, 1.25, 1.25);
    }
    painter.drawPath(path);
}

} // namespace velmora
