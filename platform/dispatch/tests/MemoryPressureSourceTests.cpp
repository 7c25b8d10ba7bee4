#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/MemoryPressureSource.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/ThreadWaits.h"
#include "platform/testing/Waiting.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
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

// A trigger the test fires: an eventfd in place of the kernel's. The source
// closes the descriptor it is given and reads it clear once it has handled
// a wake; the test keeps a duplicate, to fire and to see the wake handled.
class TestTrigger {
public:
    TestTrigger() : descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TestTrigger() { ::close(descriptor_); }
    TestTrigger(const TestTrigger&) = delete;
    TestTrigger& operator=(const TestTrigger&) = delete;

    std::function<std::optional<MemoryPressureSource::TriggerDescriptor>()> setter() const {
        return [descriptor = descriptor_] {
            return MemoryPressureSource::TriggerDescriptor{::dup(descriptor), POLLIN};
        };
    }
    // Fires once; whether the source handled the wake.
    bool fire() const {
        const std::uint64_t one = 1;
        if (::write(descriptor_, &one, sizeof one) != sizeof one) return false;
        return testing::eventually(
            [this] {
                pollfd pending{descriptor_, POLLIN, 0};
                return ::poll(&pending, 1, 0) == 0;
            },
            std::chrono::seconds(10));
    }

private:
    int descriptor_;
};

// The source on a trigger the test fires, a pressure file the test writes,
// and a hand-driven clock.
struct TriggeredSource {
    explicit TriggeredSource(std::string trigger = "some 150000 2000000") {
        writeTotal(0);
        options.pressureFile = file;
        options.trigger = std::move(trigger);
        options.clock = clock;
        options.setTrigger = wakes.setter();
    }
    void writeTotal(std::uint64_t total) const {
        std::ofstream(file, std::ios::trunc) << "some avg10=0.00 avg60=0.00 avg300=0.00 total=" << total
                                             << "\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";
    }
    // Starts the source; the thread it watches on.
    pid_t start(MemoryPressureSource& source) const {
        const auto before = testing::threadsOfThisProcess();
        source.resume();
        std::set<pid_t> started;
        testing::eventually(
            [&] {
                started = testing::threadsStartedSince(before);
                return source.usesKernelTrigger() && started.size() == 1;
            },
            std::chrono::seconds(10));
        return started.size() == 1 ? *started.begin() : 0;
    }

    testing::TemporaryDirectory folder;
    std::filesystem::path file = folder.path() / "memory";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(0.0);
    TestTrigger wakes;
    MemoryPressureSource::Options options;
    std::atomic<int> reports{0};
};

// Each wake is judged by the stall since the readings taken when the trigger
// was set and at the earlier wakes; a wake whose pressure file cannot be read
// counts.
TEST(MemoryPressureSource, AWakeIsJudgedByTheReadingsOfTheEarlierWakes) {
    struct Step {
        const char* name;
        double at;
        std::optional<std::uint64_t> total; // none: the file is gone
        int reports;
    };
    // 150 ms of stall within 2 s; the reading at the start shows none.
    const Step steps[] = {
        {"100 ms since the start", 1.0, 100000, 0},
        {"100 ms since the wake a window before", 3.5, 200000, 0},
        {"260 ms since the wake a window before", 4.0, 360000, 1},
        {"a pressure file that cannot be read", 4.5, std::nullopt, 2},
        {"20 ms since the wake a window before", 6.0, 380000, 2},
        {"200 ms since the wake a window before", 8.5, 580000, 3},
    };
    TriggeredSource fixture;
    MemoryPressureSource source([&] { ++fixture.reports; }, fixture.options);
    ASSERT_NE(fixture.start(source), 0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        fixture.clock->advance(step.at - fixture.clock->uptime());
        if (step.total) {
            fixture.writeTotal(*step.total);
        } else {
            std::filesystem::remove(fixture.file);
        }
        ASSERT_TRUE(fixture.wakes.fire());
        EXPECT_EQ(fixture.reports.load(), step.reports);
    }
}

// Between wakes nothing is due: the source's thread waits for the trigger or
// the cancel and wakes by itself for neither, before the first wake and
// after one.
TEST(MemoryPressureSource, TheWatchSleepsUntilTheTriggerFires) {
    TriggeredSource fixture;
    MemoryPressureSource source([&] { ++fixture.reports; }, fixture.options);
    const pid_t thread = fixture.start(source);
    ASSERT_NE(thread, 0);
    std::string failure;
    EXPECT_TRUE(testing::eventuallyAllWaitWithoutDeadline({thread}, std::chrono::seconds(5), &failure)) << failure;

    fixture.clock->advance(1);
    fixture.writeTotal(400000);
    ASSERT_TRUE(fixture.wakes.fire());
    EXPECT_EQ(fixture.reports.load(), 1);
    EXPECT_TRUE(testing::eventuallyAllWaitWithoutDeadline({thread}, std::chrono::seconds(5), &failure)) << failure;
    source.cancel();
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
