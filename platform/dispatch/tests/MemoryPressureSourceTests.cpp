#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/MemoryPressureSource.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace platform::dispatch {
namespace {

TEST(MemoryPressureSource, ReadsTheTenSecondAverageOfTheSomeLine) {
    struct Case {
        std::string_view contents;
        std::optional<double> average;
    };
    const Case cases[] = {
        {"some avg10=12.50 avg60=3.00 avg300=1.00 total=4242\nfull avg10=1.00 avg60=0.00 avg300=0.00 total=7\n", 12.5},
        {"full avg10=9.00 avg60=0.00 avg300=0.00 total=7\nsome avg10=0.00 avg60=0.00 avg300=0.00 total=0", 0.0},
        {"some avg60=3.00\n", std::nullopt},
        {"some avg10=x\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(MemoryPressureSource::someAverage10(item.contents), item.average) << item.contents;
    }
}

TEST(MemoryPressureSource, ReadsTheTotalStallOfEachKind) {
    const std::string_view contents =
        "some avg10=0.00 avg60=0.00 avg300=0.00 total=1989780\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=575483\n";
    EXPECT_EQ(MemoryPressureSource::stallTotal(contents, "some"), 1989780u);
    EXPECT_EQ(MemoryPressureSource::stallTotal(contents, "full"), 575483u);
    EXPECT_EQ(MemoryPressureSource::stallTotal("some avg10=0.00\n", "some"), std::nullopt);
    EXPECT_EQ(MemoryPressureSource::stallTotal("something total=5\n", "some"), std::nullopt);
    EXPECT_EQ(MemoryPressureSource::stallTotal("", "full"), std::nullopt);
}

// A wake of the kernel's trigger counts where the stall totals show the
// trigger's threshold reached within its window (give or take the readings'
// spacing): the wakes this kernel gives with a few milliseconds of stall
// behind them are turned down.
TEST(MemoryPressureSource, AWakeCountsWhereTheStallTotalsBearItOut) {
    using Reading = MemoryPressureSource::StallReading;
    struct Case {
        const char* name;
        std::string_view trigger;
        std::vector<Reading> earlier;
        Reading now;
        bool bearsOut;
    };
    const std::string_view trigger = "some 150000 2000000";
    const Case cases[] = {
        {"a wake with a few milliseconds of stall behind it", trigger, {{0, 1989780}}, {1.7, 1992836}, false},
        {"the threshold reached since the trigger was set", trigger, {{0, 1000}}, {1.5, 151000}, true},
        {"the stall of the last window, read a window before",
         trigger,
         {{0, 0}, {2, 100}, {4, 200}},
         {4.5, 160000},
         true},
        {"stall from before the window", trigger, {{0, 0}, {2, 100000}}, {4.5, 200000}, false},
        {"the full line's threshold", "full 50000 1000000", {{0, 10}}, {0.5, 50010}, true},
        {"no earlier reading", trigger, {}, {1, 0}, true},
        {"a trigger that cannot be read", "some x y", {{0, 0}}, {1, 0}, true},
        {"totals that went back", trigger, {{0, 500000}}, {1, 0}, false},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(MemoryPressureSource::stallBearsOut(item.trigger, item.earlier, item.now), item.bearsOut)
            << item.name;
    }
}

// Without a kernel trigger (a plain file takes none) the source polls and
// reports each rise over the threshold once.
TEST(MemoryPressureSource, PollingReportsEachRiseOverTheThresholdOnce) {
    testing::TemporaryDirectory folder;
    const auto file = folder.path() / "memory";
    const auto writePressure = [&](double average) {
        std::ofstream(file, std::ios::trunc) << "some avg10=" << average << " avg60=0.00 avg300=0.00 total=1\n";
    };
    writePressure(0);
    auto clock = std::make_shared<ManualClock>(0.0);
    std::atomic<int> reports{0};
    MemoryPressureSource::Options options;
    options.pressureFile = file;
    options.usesTrigger = false;
    options.clock = clock;
    MemoryPressureSource source([&] { ++reports; }, options);
    source.resume();
    EXPECT_FALSE(source.usesKernelTrigger());

    const double averages[] = {0, 25, 30, 2, 11};
    const int expectedReports[] = {0, 1, 1, 1, 2};
    double deadline = options.pollInterval;
    for (std::size_t step = 0; step < std::size(averages); ++step) {
        writePressure(averages[step]);
        ASSERT_TRUE(clock->waitForWaiter(deadline));
        clock->advance(options.pollInterval);
        deadline += options.pollInterval;
        ASSERT_TRUE(clock->waitForWaiter(deadline)) << "step " << step;
        EXPECT_EQ(reports.load(), expectedReports[step]) << "step " << step;
    }
    source.cancel();
    writePressure(50);
    clock->advance(options.pollInterval);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reports.load(), 2);
}

// Where the kernel takes a trigger the source sleeps on it; cancelling
// wakes it at once.
TEST(MemoryPressureSource, AKernelTriggerIsSetAndCancelled) {
    MemoryPressureSource source([] {});
    source.resume();
    for (int wait = 0; wait < 200 && !source.usesKernelTrigger(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!source.usesKernelTrigger()) GTEST_SKIP() << "this kernel or container takes no memory pressure trigger";
    const auto before = std::chrono::steady_clock::now();
    source.cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_FALSE(source.usesKernelTrigger());
}

TEST(MemoryPressureSource, CancelEndsAWatchThatNeverStarted) {
    MemoryPressureSource source([] {});
    source.cancel();
    source.resume();
    source.cancel();
    SUCCEED();
}

} // namespace
} // namespace platform::dispatch
