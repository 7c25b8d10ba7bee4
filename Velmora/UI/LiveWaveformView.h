#pragma once

#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <vector>

namespace velmora {

// The recording panel's rolling bar graph: it samples the level it is given
// every 0.055 s into a short history (72 quiet samples at first, at most 96)
// and draws the newest samples as thin white bars, newest on the right.
class LiveWaveformView : public QWidget {
public:
    struct Constants {
        static constexpr int initialSampleCount = 72;
        static constexpr double initialSample = 0.04;
        static constexpr std::size_t maximumSampleCount = 96;
        static constexpr int sampleIntervalMilliseconds = 55;
        static constexpr double barWidth = 2.5;
        static constexpr double barPitch = 4.5;
    };

    explicit LiveWaveformView(float level = 0, QWidget* parent = nullptr);

    float level() const { return level_; }
    void setLevel(float level);
    const std::deque<double>& samples() const { return samples_; }

    // One fire of the sampling clock.
    void tick();

    // The bars for `samples` on a canvas of `width` by `height`, oldest left.
    static std::vector<QRectF> barRects(const std::deque<double>& samples, double width, double height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float level_;
    std::deque<double> samples_;
    QTimer sampleTimer_;
};

} // namespace velmora
