#include "Korvane/Streaming/UnifiedStreamingWindower.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using korvane::UnifiedConfig;
using korvane::UnifiedModelFamily;
using korvane::UnifiedStreamingWindower;
using Plan = UnifiedStreamingWindower::Plan;

UnifiedConfig geometry(std::int64_t chunk, std::int64_t right) {
    return UnifiedConfig(70, chunk, right, 16000, 1280, 128, 2, 640, std::nullopt, 10, true,
                         UnifiedModelFamily::parakeetEnglish());
}

TEST(UnifiedStreamingWindowerTest, TheFirstWindowWaitsForItsLookAheadAndLaterOnesReachBackOneWindow) {
    UnifiedStreamingWindower windower(geometry(13, 13));
    EXPECT_EQ(windower.nextWindow(33279, false), std::nullopt);
    EXPECT_EQ(windower.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));
    EXPECT_EQ(windower.nextWindow(49919, false), std::nullopt);
    EXPECT_EQ(windower.nextWindow(49920, false), (Plan{0, 49920, 0, 13}));

    // Far into the stream every window is one full window long and starts on
    // the frame grid.
    std::vector<Plan> plans;
    while (const auto plan = windower.nextWindow(200000, false)) plans.push_back(*plan);
    ASSERT_EQ(plans.size(), 9u);
    EXPECT_EQ(plans[3], (Plan{0, 116480, 0, 13}));
    EXPECT_EQ(plans[4], (Plan{10240, 133120, 8, 13}));
    EXPECT_EQ(plans.back(), (Plan{76800, 199680, 60, 13}));
    EXPECT_EQ(windower.consumedSamples, 199680);
    EXPECT_EQ(windower.decodedFrames, 0);

    // A window end off the grid starts at the next frame boundary.
    UnifiedStreamingWindower odd(geometry(7, 1));
    odd.consumedSamples = 130000;
    EXPECT_EQ(odd.nextWindow(140000, false), (Plan{39680, 138960, 31, 1}));
}

TEST(UnifiedStreamingWindowerTest, AFinishedStreamGetsOneLastWindowUpToItsLastSample) {
    struct Case {
        const char* name;
        std::int64_t regularUpTo;
        std::int64_t total;
        std::optional<Plan> last;
    };
    const std::vector<Case> cases{
        {"short stream", 0, 20000, Plan{0, 20000, 0, 0}},
        {"after a window ending on the last sample", 33280, 33280, Plan{0, 33280, 0, 0}},
        {"after a window with audio beyond it", 33280, 40000, Plan{0, 40000, 0, 0}},
        {"empty stream", 0, 0, std::nullopt},
    };
    for (const Case& test : cases) {
        UnifiedStreamingWindower windower(geometry(13, 13));
        if (test.regularUpTo > 0) {
            ASSERT_TRUE(windower.nextWindow(test.regularUpTo, false)) << test.name;
        }
        EXPECT_EQ(windower.nextWindow(test.total, true), test.last) << test.name;
        EXPECT_EQ(windower.finalFlushEmitted, test.last.has_value()) << test.name;
        // Audio after the last window is never planned.
        if (test.last) {
            EXPECT_EQ(windower.nextWindow(test.total + 50000, true), std::nullopt) << test.name;
        }
    }

    // An empty stream stays open for audio that comes later.
    UnifiedStreamingWindower windower(geometry(13, 13));
    EXPECT_EQ(windower.nextWindow(0, true), std::nullopt);
    EXPECT_EQ(windower.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));

    // A final stream long enough for regular windows plans them first and
    // ends with one window that stops at the last sample.
    UnifiedStreamingWindower longer(geometry(13, 13));
    EXPECT_EQ(longer.nextWindow(60000, true), (Plan{0, 33280, 0, 13}));
    EXPECT_EQ(longer.nextWindow(60000, true), (Plan{0, 49920, 0, 13}));
    EXPECT_EQ(longer.nextWindow(60000, true), (Plan{0, 60000, 0, 0}));
    EXPECT_EQ(longer.nextWindow(60000, true), std::nullopt);
}

} // namespace
