#include "Velmora/App/SessionStorage.h"

#include "Velmora/App/testing/ManualMainThreadExecutor.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/tests/SessionTestSupport.h"
#include "platform/testing/FileSyncControl.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/Waiting.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Priority = StorageQueue::Priority;

// A store over a folder of the test's own, its jobs on a thread of the
// queue's own, their answers on a main thread the test turns.
class SessionStorageTest : public ::testing::Test {
protected:
    platform::testing::TemporaryDirectory folder;
    std::shared_ptr<SessionStore> store = std::make_shared<SessionStore>(
        folder / "Sessions", std::nullopt, [](const std::filesystem::path&) { return std::int64_t{64} << 30; });
    std::shared_ptr<ManualMainThreadExecutor> mainThread = std::make_shared<ManualMainThreadExecutor>();
    std::unique_ptr<SessionStorage> storage = std::make_unique<SessionStorage>(
        store, StorageQueue::thread("test-storage"),
        [main = mainThread](std::function<void()> task) { main->post(std::move(task)); });

    void SetUp() override { store->prepare(); }
    void TearDown() override {
        storage.reset();
        mainThread->close();
    }

    // Holds the queue in a job until the returned promise is kept.
    std::shared_ptr<std::promise<void>> holdTheQueue() {
        auto release = std::make_shared<std::promise<void>>();
        auto held = std::make_shared<std::promise<void>>();
        storage->run(Priority::normal, [future = release->get_future().share(), held](SessionStore&) {
            held->set_value();
            future.wait();
        });
        held->get_future().wait();
        return release;
    }

    void drain() {
        bool drained = false;
        storage->whenDrained([&] { drained = true; });
        ASSERT_TRUE(mainThread->runUntil([&] { return drained; }));
    }

    // The record of the session as a job on the queue finds it on disk;
    // the job is one of that session's own when `ofTheSession`.
    void readOnTheQueue(const platform::foundation::Uuid& id, std::vector<DictationPhase>& seen, std::mutex& mutex,
                        bool ofTheSession) {
        storage->run(
            Priority::normal,
            [&, id](SessionStore& store) {
                const DictationPhase phase = SessionStore::readRecord(store.directoryURL(id)).phase;
                std::lock_guard lock(mutex);
                seen.push_back(phase);
            },
            {}, ofTheSession ? std::optional(id) : std::nullopt);
    }
};

// Saves that wait behind a slow job become one write of the newest record,
// in its place among the session's other jobs; whoever asks meanwhile gets
// the newest record, and every caller hears how its write went.
TEST_F(SessionStorageTest, WaitingSavesOfASessionCarryItsNewestRecordInOrderWithItsOtherJobs) {
    SessionMetadata metadata = record(DictationPhase::arming);
    store->createSessionDirectory(metadata.id);
    std::mutex mutex;
    std::vector<DictationPhase> seen;
    std::vector<std::string> answers;
    const auto answeredAs = [&](std::string name) {
        return [&, name](std::exception_ptr error) { answers.push_back(name + (error ? " failed" : "")); };
    };

    // Between the saves: a job of no session, then one of this session.
    auto release = holdTheQueue();
    const auto save = [&](DictationPhase phase) {
        metadata.phase = phase;
        storage->save(metadata, answeredAs(std::string(rawValue(phase))));
    };
    save(DictationPhase::arming);
    readOnTheQueue(metadata.id, seen, mutex, false);
    save(DictationPhase::recording);
    readOnTheQueue(metadata.id, seen, mutex, true);
    save(DictationPhase::captured);
    save(DictationPhase::transcribing);
    readOnTheQueue(metadata.id, seen, mutex, false);
    ASSERT_TRUE(storage->pendingRecord(metadata.id));
    EXPECT_EQ(storage->pendingRecord(metadata.id)->phase, DictationPhase::transcribing);
    release->set_value();
    drain();

    EXPECT_EQ(seen, (std::vector<DictationPhase>{DictationPhase::recording, DictationPhase::recording,
                                                 DictationPhase::transcribing}));
    EXPECT_EQ(answers, (std::vector<std::string>{"arming", "recording", "captured", "transcribing"}));
    EXPECT_FALSE(storage->pendingRecord(metadata.id));
    EXPECT_EQ(readRecord(folder / "Sessions" / metadata.id.uuidString()).phase, DictationPhase::transcribing);

    // A save that cannot be written says so to each caller it carried.
    std::filesystem::remove_all(folder / "Sessions" / metadata.id.uuidString());
    answers.clear();
    release = holdTheQueue();
    storage->save(metadata, answeredAs("first"));
    storage->save(metadata, answeredAs("second"));
    release->set_value();
    drain();
    EXPECT_EQ(answers, (std::vector<std::string>{"first failed", "second failed"}));
}

// An urgent job overtakes the jobs waiting without haste and runs inside
// long work at its next pause; long work asked to stop ends at its pause.
TEST_F(SessionStorageTest, UrgentJobsOvertakeAndLongWorkStopsWhenAsked) {
    std::mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    std::promise<void> started;
    auto release = std::make_shared<std::promise<void>>();
    auto queue = StorageQueue::thread("test-pauses");
    queue->post(Priority::normal, [&, future = release->get_future().share(), queue = queue.get()] {
        note("long work begins");
        started.set_value();
        future.wait();
        int steps = 0;
        while (queue->pause() && steps < 1000) {
            ++steps;
            std::this_thread::sleep_for(1ms);
        }
        note(steps < 1000 ? "long work stopped" : "long work ran to its end");
    });
    started.get_future().wait();
    queue->post(Priority::normal, [&] { note("normal job"); });
    queue->post(Priority::urgent, [&, queue = queue.get()] {
        note("urgent job");
        queue->stopLongWork();
    });
    release->set_value();
    queue.reset();

    EXPECT_EQ(order, (std::vector<std::string>{"long work begins", "urgent job", "long work stopped", "normal job"}));
}

// A save that waits for a stalled drive holds up no urgent job: the queue
// runs it while the flush waits.
TEST_F(SessionStorageTest, AnUrgentJobRunsWhileASaveWaitsForTheDrive) {
    platform::testing::ScopedFileSyncControl flushes;
    const SessionMetadata metadata = record(DictationPhase::recording);
    store->createSessionDirectory(metadata.id);
    platform::testing::FileSyncControl::hold(std::chrono::seconds(30));
    bool saved = false;
    storage->save(metadata, [&](std::exception_ptr error) { saved = !error; });
    ASSERT_TRUE(platform::testing::eventually([] { return platform::testing::FileSyncControl::heldNow() > 0; }, 10s));
    bool urgentRan = false;
    storage->run(
        Priority::urgent, [](SessionStore&) {}, [&](std::exception_ptr) { urgentRan = true; });
    EXPECT_TRUE(mainThread->runUntil([&] { return urgentRan; }));
    EXPECT_FALSE(saved);
    EXPECT_GT(platform::testing::FileSyncControl::heldNow(), 0u);
    platform::testing::FileSyncControl::release();
    EXPECT_TRUE(mainThread->runUntil([&] { return saved; }));
}

// The end of the storage at the process's end waits for what was posted
// only until its deadline: a queue the drive holds (here a job that never
// ends) makes it answer false at the deadline, the thread left to the
// process's end, and the storage takes no work after it. Without a job
// that waits, it answers true.
TEST_F(SessionStorageTest, TheEndWaitsForTheQueueOnlyUntilItsDeadline) {
    const auto release = holdTheQueue();
    // Should the end wait past its deadline, the queue is let go after the
    // check, so that the test ends.
    auto ending =
        std::async(std::launch::async, [&] { return storage->end(std::chrono::steady_clock::now() + 200ms); });
    const std::future_status waited = ending.wait_for(platform::testing::waitLimit(20s));
    release->set_value();
    ASSERT_EQ(waited, std::future_status::ready) << "the end waited past its deadline";
    EXPECT_FALSE(ending.get());
    bool ran = false;
    storage->run(Priority::normal, [&](SessionStore&) { ran = true; });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ran) << "the storage took work after its end";

    SessionStorage idle(store, StorageQueue::thread("idle-storage"), [](std::function<void()>) {});
    EXPECT_TRUE(idle.end(std::chrono::steady_clock::now() + platform::testing::waitLimit(20s)));
}

} // namespace
} // namespace velmora::testing
