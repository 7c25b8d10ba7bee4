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
