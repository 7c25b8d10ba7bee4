/*
 * Checks how a recording is divided into at most three analysis windows in milliseconds, and how
 * such a window maps to audio frames. The two planners are tested apart, but the second has to
 * cope with what the first can yield, such as a window of no length. Unusable input produces an
 * empty plan or an empty optional, not an exception.
 */
#include "worker-protocol/AutomaticLanguageIDWindowPlanner.h"

#include "worker-protocol/AutomaticLanguageIDFrameWindowPlanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::ipc {
namespace {

using Window = AutomaticLanguageIDAudioWindow;
using FrameRange = AutomaticLanguageIDFrameWindowPlanner::FrameRange;

std::string describe(const std::vector<Window>& windows) {
    std::string text;
    for (const auto& w : windows)
        text += "[" + std::to_string(w.startMilliseconds) + "," + std::to_string(w.endMilliseconds) + "]";
    return text;
}

TEST(AutomaticLanguageIDWindowPlanner, PlansUpToThreeWindows) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double audio, analysis, window;
        std::vector<Window> expected;
    };
    // The analysed time is limited to 30 s and shared among the windows: 12 s at 10 s each needs
    // two, of 6 s. For 60 s of audio the windows spread from start to end, the middle one at (60 -
    // 10) / 2 = 25 s, and a single 5 s window is centred at 27.5 s. When the audio fits the
    // analysis time they lie end to end, so 25 s with 5 s windows stops at 15 s. Window lengths
    // are held between 0.1 and 10 s, with NaN treated as 0.1.
    const Case cases[] = {
        {12, 30, 10, {{0, 6000}, {6000, 12000}}},
        {60, 30, 10, {{0, 10000}, {25000, 35000}, {50000, 60000}}},
        {60, 20, 10, {{0, 10000}, {50000, 60000}}},
        {60, 5, 10, {{27500, 32500}}},
        {25, 30, 5, {{0, 5000}, {5000, 10000}, {10000, 15000}}},
        {30.0005, 30, 10, {{0, 10000}, {10000, 20000}, {20000, 30000}}},
        {30.002, 30, 10, {{0, 10000}, {10001, 20001}, {20002, 30002}}},
        {60, 100, 10, {{0, 10000}, {25000, 35000}, {50000, 60000}}},
        {60, infinity, 10, {{0, 10000}, {25000, 35000}, {50000, 60000}}},
        {4, 30, 10, {{0, 4000}}},
        {60, 30, 0, {{0, 100}, {29950, 30050}, {59900, 60000}}},
        {60, 30, -3, {{0, 100}, {29950, 30050}, {59900, 60000}}},
        {60, 30, nan, {{0, 100}, {29950, 30050}, {59900, 60000}}},
        {60, 30, 100, {{0, 10000}, {25000, 35000}, {50000, 60000}}},
        {0.0004, 30, 10, {{0, 0}}},
        {0, 30, 10, {}},
        {-1, 30, 10, {}},
        {nan, 30, 10, {}},
        {infinity, 30, 10, {}},
        {60, 0, 10, {}},
        {60, -1, 10, {}},
        {60, nan, 10, {}},
    };
    for (const auto& c : cases) {
        auto windows = AutomaticLanguageIDWindowPlanner::windows(c.audio, c.analysis, c.window);
        EXPECT_EQ(windows, c.expected) << c.audio << " " << c.analysis << " " << c.window << ": " << describe(windows);
    }
}

TEST(AutomaticLanguageIDFrameWindowPlanner, MapsWindowsOntoFrames) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        Window window;
        double rate;
        std::int64_t frames;
        std::optional<FrameRange> expected;
    };
    // The start is rounded down and the end up, so no audio at the edges is lost: at 44100 Hz, 1
    // ms is 44.1 frames, and the windows 0-1 and 1-2 share frame 44. The end is cut to the frames
    // available, and nothing is returned if the start is already past them. A position too large
    // for 64 bits gives no range instead of being cut, while 9.2e18 just fits.
    const Case cases[] = {
        {{1000, 2000}, 16000, 100000, FrameRange{16000, 32000}},
        {{1000, 2000}, 16000, 20000, FrameRange{16000, 20000}},
        {{1000, 2000}, 16000, 16000, std::nullopt},
        {{0, 1}, 44100, 100, FrameRange{0, 45}},
        {{1, 2}, 44100, 100, FrameRange{44, 89}},
        {{500, 500}, 16000, 100000, std::nullopt},
        {{600, 500}, 16000, 100000, std::nullopt},
        {{-1, 500}, 16000, 100000, std::nullopt},
        {{0, 500}, 16000, 0, std::nullopt},
        {{0, 500}, 0, 100000, std::nullopt},
        {{0, 500}, -16000, 100000, std::nullopt},
        {{0, 500}, nan, 100000, std::nullopt},
        {{0, 500}, infinity, 100000, std::nullopt},
        {{0, int64Max}, 16000, int64Max, std::nullopt},
        {{0, 1000}, 1e300, int64Max, std::nullopt},
        {{1, 2}, 1.7e308, int64Max, std::nullopt},
        {{0, 1000}, 9.2e18, int64Max, FrameRange{0, 9200000000000000000}},
    };
    for (const auto& c : cases) {
        auto range = AutomaticLanguageIDFrameWindowPlanner::frameRange(c.window, c.rate, c.frames);
        EXPECT_EQ(range, c.expected) << c.window.startMilliseconds << "-" << c.window.endMilliseconds << " at "
                                     << c.rate << " in " << c.frames;
    }
    EXPECT_EQ((FrameRange{16000, 32000}.count()), 16000);
}

TEST(AutomaticLanguageIDAudioWindow, DurationIsExactEvenAtTheLimits) {
    EXPECT_EQ((Window{25000, 35000}.durationSeconds()), 10.0);
    EXPECT_EQ((Window{0, 1}.durationSeconds()), 0.001);
    // The difference of the two limits exceeds the signed 64-bit range, so it must not be taken in
    // that type.
    EXPECT_DOUBLE_EQ(
        (Window{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}.durationSeconds()),
        18446744073709551.615);
}

} // namespace
} // namespace velmora::ipc
