/*
 * Checks the level history that a waveform view keeps and the rectangles that the static barRects
 * makes from a list of samples. Levels enter through setLevel and reach the history with the next
 * tick, while barRects works on the samples passed in, so the drawing rules are tested without a
 * view.
 */
#include "Velmora/UI/LiveWaveformView.h"

#include "AppShellTestSupport.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

class LiveWaveformViewTest : public testing::AppShellTest {};

TEST_F(LiveWaveformViewTest, HistoryStartsQuietGrowsToNinetySixAndClampsLevels) {
    LiveWaveformView view;
    ASSERT_EQ(view.samples().size(), 72u);
    for (const double sample : view.samples()) EXPECT_DOUBLE_EQ(sample, 0.04);

    const struct {
        float level;
        double stored;
    } levels[] = {{1.7f, 1.0}, {-0.3f, 0.0}, {0.5f, 0.5}, {std::nanf(""), 0.0}};
    for (const auto& entry : levels) {
        view.setLevel(entry.level);
        view.tick();
        EXPECT_DOUBLE_EQ(view.samples().back(), entry.stored) << entry.level;
    }
    // The four ticks above and these 40 would bring the 72 initial samples to 116, so the history
    // has to drop samples to stay at 96.
    view.setLevel(0.5f);
    for (int tick = 0; tick < 40; ++tick) view.tick();
    EXPECT_EQ(view.samples().size(), 96u);
    EXPECT_DOUBLE_EQ(view.samples().back(), 0.5);
}

TEST_F(LiveWaveformViewTest, BarsFillTheWidthAndScaleWithTheLevel) {
    const std::deque<double> quiet(72, 0.04);
    const auto bars = LiveWaveformView::barRects(quiet, 270, 44);
    ASSERT_EQ(bars.size(), 60u);
    // Centred: the run of 60 bars spans 268 points of the 270.
    EXPECT_DOUBLE_EQ(bars.front().left(), 1);
    EXPECT_DOUBLE_EQ(bars.back().right(), 269);
    for (const QRectF& bar : bars) {
        EXPECT_DOUBLE_EQ(bar.height(), 3);
        EXPECT_DOUBLE_EQ(bar.width(), 2.5);
    }

    const struct {
        double sample;
        double height;
    } heights[] = {{0.04, 3}, {0.05, 3}, {0.5, 22}, {1.0, 44}, {1.5, 44}};
    // A bar's height is the sample, capped at 1, times 44, but at least 3: 0.05 gives 2.2 and is
    // raised to 3.
    for (const auto& entry : heights) {
        const auto bar = LiveWaveformView::barRects({entry.sample}, 270, 44).front();
        EXPECT_DOUBLE_EQ(bar.height(), entry.height) << entry.sample;
        EXPECT_DOUBLE_EQ(bar.top(), (44 - entry.height) / 2) << entry.sample;
    }
}

TEST_F(LiveWaveformViewTest, ANarrowCanvasShowsTheNewestSampleAndNoSamplesDrawNothing) {
    const auto bars = LiveWaveformView::barRects({0.04, 0.04, 1.0}, 8, 44);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_DOUBLE_EQ(bars.front().height(), 44);
    EXPECT_TRUE(LiveWaveformView::barRects({}, 270, 44).empty());
}

} // namespace
} // namespace velmora
