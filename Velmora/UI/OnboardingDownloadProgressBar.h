#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QTimer;

namespace velmora {

// One frame of the bar: where the fill lies on a track of a given width.
struct OnboardingDownloadProgressBarContent {
    std::optional<double> fractionCompleted;
    double sweepPosition = 0;
    std::string title;

    // A known fraction fills from the leading edge, never below a 4 % stub
    // so that a download that has only begun still shows; an unknown one is
    // a 30 % segment placed by the sweep position.
    struct Fill {
        double x = 0;
        double width = 0;
    };
    Fill fill(double trackWidth) const;
    // The whole percent, rounded down ("99%" until everything is there);
    // empty while the fraction is unknown.
    std::string accessibilityValue() const;
};

// A thin capsule showing how far the local speech setup has come, sweeping
// while the share of work done is unknown.
class OnboardingDownloadProgressBar : public QWidget {
public:
    static constexpr int barHeight = 6;
    // One back-and-forth of the sweep.
    static constexpr double sweepPeriodSeconds = 1.6;

    OnboardingDownloadProgressBar(std::optional<double> fractionCompleted, std::string title,
                                  QWidget* parent = nullptr);

    // 0 at the leading end, 1 at the trailing end; slow at both ends.
    static double sweepPosition(double secondsSinceReferenceDate);

    const std::optional<double>& fractionCompleted() const { return fractionCompleted_; }
    // A bar with a known share moves to another one; a sweeping bar is a
    // bar of its own and stays one.
    void setFractionCompleted(double fraction);
    OnboardingDownloadProgressBarContent content() const;
    bool isSweeping() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> fractionCompleted_;
    std::string title_;
    QTimer* sweepTimer_ = nullptr;
};

} // namespace velmora
