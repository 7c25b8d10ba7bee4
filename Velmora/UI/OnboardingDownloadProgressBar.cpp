/*
 * Draws a thin bar that either fills up to a known fraction or moves a segment back and forth. The
 * constructor settles which of the two it is: only an unknown fraction creates the timer, and
 * setFractionCompleted() leaves such a bar alone. content() takes a snapshot of the fraction and
 * the clock, from which paintEvent() gets the fill and the accessible description its percent.
 */
#include "Velmora/UI/OnboardingDownloadProgressBar.h"

#include "Velmora/UI/VelmoraBrand.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora {

OnboardingDownloadProgressBarContent::Fill OnboardingDownloadProgressBarContent::fill(double trackWidth) const {
    if (fractionCompleted) {
        // On a track of 200 a fraction of 0.01 gives the stub of 8, 0.5 gives 100, and 1.3 is cut
        // to the full 200.
        const double fraction = *fractionCompleted <= 0.04 ? 0.04 : std::min(*fractionCompleted, 1.0);
        return Fill{0, trackWidth * fraction};
    }
    const double segment = 0.3 * trackWidth;
    const double sweep = sweepPosition <= 0 ? 0 : std::min(sweepPosition, 1.0);
    // The segment travels over the part of the track it does not cover: on a track of 200 it is 60
    // wide and x runs from 0 to 140, so it stays inside.
    return Fill{(trackWidth - segment) * sweep, segment};
}

std::string OnboardingDownloadProgressBarContent::accessibilityValue() const {
    if (!fractionCompleted) return {};
    return std::to_string(static_cast<long long>(std::floor(*fractionCompleted * 100))) + "%";
}

OnboardingDownloadProgressBar::OnboardingDownloadProgressBar(std::optional<double> fractionCompleted, std::string title,
                                                             QWidget* parent)
    : QWidget(parent), fractionCompleted_(fractionCompleted), title_(std::move(title)) {
    setObjectName(QStringLiteral("onboarding.try_it.progress"));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QString::fromStdString(title_));
    setAccessibleDescription(QString::fromStdString(content().accessibilityValue()));
    if (!fractionCompleted_) {
        // At most 30 frames a second, and only while there is something to
        // move: a bar with a known share is redrawn only when rebuilt.
        sweepTimer_ = new QTimer(this);
        // The integer division gives 33, and one more millisecond keeps the rate below the limit:
        // 34 ms is about 29 frames a second.
        sweepTimer_->setInterval(1000 / 30 + 1);
        connect(sweepTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        sweepTimer_->start();
    }
}

void OnboardingDownloadProgressBar::setFractionCompleted(double fraction) {
    // An equal value returns early and saves a repaint and a new description.
    if (!fractionCompleted_ || *fractionCompleted_ == fraction) return;
    fractionCompleted_ = fraction;
    setAccessibleDescription(QString::fromStdString(content().accessibilityValue()));
    update();
}

double OnboardingDownloadProgressBar::sweepPosition(double secondsSinceReferenceDate) {
    const double phase = std::fmod(secondsSinceReferenceDate, sweepPeriodSeconds) / sweepPeriodSeconds;
    // The cosine makes one there-and-back out of the phase: 0 s gives 0, 0.4 s gives 0.5, 0.8 s
    // gives 1, and 1.6 s is back at 0.
    return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase);
}

OnboardingDownloadProgressBarContent OnboardingDownloadProgressBar::content() const {
    // Seconds since 1 January 2001, the reference date of stored dates.
    constexpr double referenceDateOffset = 978307200.0;
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0 - referenceDateOffset;
    return OnboardingDownloadProgressBarContent{fractionCompleted_, fractionCompleted_ ? 0.0 : sweepPosition(now),
                                                title_};
}

bool OnboardingDownloadProgressBar::isSweeping() const {
    return sweepTimer_ && sweepTimer_->isActive();
}

void OnboardingDownloadProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double w = width();
    const double h = barHeight;
    QColor track = palette().color(QPalette::PlaceholderText);
    track.setAlphaF(0.22);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(0, 0, w, h), h / 2, h / 2);
    const auto fill = content().fill(w);
    painter.setBrush(VelmoraBrand::accent().resolved(*this));
    painter.drawRoundedRect(QRectF(fill.x, 0, fill.width, h), h / 2, h / 2);
}

} // namespace velmora
