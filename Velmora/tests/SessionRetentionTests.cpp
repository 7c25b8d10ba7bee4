#include "SessionTestSupport.h"
#include "platform/testing/TestFiles.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace velmora::testing {
namespace {

constexpr std::uintmax_t GiB = 1073741824;
constexpr std::uintmax_t MiB = 1048576;
constexpr double now = 800000000;

// Recordings are sparse files: their sizes count, their bytes take no room.
class SessionRetentionTest : public SessionHomeTest {
protected:
    void SetUp() override {
        SessionHomeTest::SetUp();
        fs::create_directories(ownRoot());
    }

    SessionStore makeStore(std::optional<int64_t> capacity = std::nullopt) {
        return SessionStore(ownRoot(), formerRoot(), [capacity](const fs::path&) { return capacity; });
    }

    // A session of `phase` finished `age` seconds before `now`, last updated
    // at `updatedAt`, with one recording of `bytes`.
    fs::path session(DictationPhase phase, double age, std::uintmax_t bytes, double updatedAt = now - 1,
                     std::string recording = "audio.caf") {
        SessionMetadata metadata = record(phase, updatedAt);
        metadata.createdAt = Date{now - age - 100};
        metadata.completedAt = Date{now - age};
        metadata.audioFileName = recording;
        const fs::path folder = putSession(ownRoot(), metadata);
        writeSparse(folder / recording, bytes);
        return folder;
    }
};

TEST_F(SessionRetentionTest, DeliveredRecordingsGoAfterADayAndFinishedSessionsAfterAWeek) {
    const fs::path day = session(DictationPhase::delivered, 86400, 10);
    const fs::path older = session(DictationPhase::delivered, 86401, 10);
    const fs::path cancelled = session(DictationPhase::cancelled, 90000, 10);
    const fs::path recoverableRecent = session(DictationPhase::recoverable, 2 * 86400, 10);
    const fs::path recoverableOld = session(DictationPhase::recoverable, 8 * 86400, 10);
    const fs::path unfinishedOld = session(DictationPhase::recording, 30 * 86400, 10);
    SessionMetadata noCompletion = record(DictationPhase::delivered);
    noCompletion.createdAt = Date{now - 604801};
    noCompletion.finalTranscript = "Text";
    const fs::path fromCreation = putSession(ownRoot(), noCompletion);

    makeStore().prune(Date{now});

    EXPECT_TRUE(fs::exists(day / "audio.caf"));
    EXPECT_EQ(readRecord(day).audioFileName, "audio.caf");
    EXPECT_FALSE(fs::exists(older / "audio.caf"));
    EXPECT_FALSE(readRecord(older).audioFileName);
    EXPECT_FALSE(fs::exists(cancelled / "audio.caf"));
    EXPECT_TRUE(fs::exists(recoverableRecent / "audio.caf"));
    EXPECT_FALSE(fs::exists(recoverableOld));
    EXPECT_TRUE(fs::exists(unfinishedOld / "audio.caf"));
    EXPECT_FALSE(fs::exists(fromCreation));
}

TEST_F(SessionRetentionTest, TheCapDropsDeliveredRecordingsOldestUpdateFirst) {
    // Exactly the cap: nothing goes.
    const fs::path oldest = session(DictationPhase::delivered, 10, GiB / 2, now - 300);
    const fs::path newer = session(DictationPhase::cancelled, 10, GiB / 4, now - 200);
    const fs::path recoverable = session(DictationPhase::recoverable, 10, GiB / 4, now - 400);
    SessionStore store = makeStore();
    EXPECT_EQ(store.currentAudioBytes(), static_cast<int64_t>(GiB));
    store.prune(Date{now});
    EXPECT_EQ(store.currentAudioBytes(), static_cast<int64_t>(GiB));

    // One byte above: the oldest delivered recording goes, and no more.
    writeSparse(recoverable / "extra.wav", 1);
    store.prune(Date{now});
    EXPECT_FALSE(fs::exists(oldest / "audio.caf"));
    EXPECT_TRUE(fs::exists(newer / "audio.caf"));
    EXPECT_TRUE(fs::exists(recoverable / "audio.caf"));

    // Recordings of sessions the user may still recover are never dropped,
    // even when the total stays above the cap.
    writeSparse(recoverable / "audio.caf", GiB + GiB / 2);
    store.prune(Date{now});
    EXPECT_FALSE(fs::exists(newer / "audio.caf"));
    EXPECT_TRUE(fs::exists(recoverable / "audio.caf"));
    EXPECT_GT(store.currentAudioBytes(), static_cast<int64_t>(GiB));
}

TEST_F(SessionRetentionTest, BudgetIsAQuarterOfTheSpareVolumeSpaceUnderTheCap) {
    session(DictationPhase::recoverable, 10, GiB / 4);
    struct Case {
        std::optional<int64_t> capacity;
        int64_t budget;
    };
    const Case cases[] = {
        {int64_t{GiB}, 201326592},                    // (1 GiB - 256 MiB) / 4
        {int64_t{200 * MiB}, 0},                      // below the reserve
        {int64_t{100 * GiB}, int64_t{GiB - GiB / 4}}, // the room under the cap
        {std::nullopt, int64_t{GiB - GiB / 4}},       // the volume cannot be asked
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeStore(c.capacity).availableAudioBytes(), c.budget) << c.capacity.value_or(-1);
    }
    session(DictationPhase::recoverable, 10, GiB);
    EXPECT_EQ(makeStore(int64_t{100 * GiB}).availableAudioBytes(), 0);
}

TEST_F(SessionRetentionTest, OnlyAudioFilesCountAndOnlyTopLevelOnesAreRemoved) {
    const fs::path folder = session(DictationPhase::delivered, 10, 1000, now - 1, "X.CAF");
    writeSparse(folder / "take.Wav", 10);
    writeSparse(folder / "metadata.corrupt-0.json", 5000);
    writeSparse(folder / "transcript-raw.txt", 5000);
    fs::create_directories(folder / "nested");
    writeSparse(folder / "nested/inner.m4a", 100);
    const fs::path textOnly = putSession(ownRoot(), record(DictationPhase::delivered));
    const std::string untouched = platform::testing::readFile(textOnly / "metadata.json");

    SessionStore store = makeStore();
    EXPECT_EQ(store.currentAudioBytes(), 1110);

    store.reclaimDeliveredAudioForNewRecording();
    EXPECT_FALSE(fs::exists(folder / "X.CAF"));
    EXPECT_FALSE(fs::exists(folder / "take.Wav"));
    EXPECT_TRUE(fs::exists(folder / "nested/inner.m4a"));
    EXPECT_TRUE(fs::exists(folder / "transcript-raw.txt"));
    EXPECT_FALSE(readRecord(folder).audioFileName);
    EXPECT_EQ(store.currentAudioBytes(), 100);
    // Nothing freed, nothing rewritten.
    EXPECT_EQ(platform::testing::readFile(textOnly / "metadata.json"), untouched);
}

// A history over the cap whose older sessions lost their recordings long
// ago: the pass that keeps the cap takes the recording it must and opens
// none of the folders the index knows to hold none, however many.
TEST_F(SessionRetentionTest, APassOverTheCapOpensNoFolderWhoseRecordingIsGone) {
    std::vector<fs::path> withoutRecording;
    for (int index = 0; index < 20; ++index) {
        const fs::path folder = session(DictationPhase::delivered, 2 * 86400, 0, now - 1000 + index);
        fs::remove(folder / "audio.caf");
        withoutRecording.push_back(folder);
    }
    const fs::path large = session(DictationPhase::delivered, 10, GiB + MiB, now - 10);
    // Files written within a clock tick of a look cannot be told from a
    // later change of the same size; these are older than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    SessionStore store = makeStore();
    ASSERT_GT(store.currentAudioBytes(), static_cast<int64_t>(GiB)) << "the first look at the history";

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const fs::path& folder : withoutRecording) ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0);
    store.prune(Date{now});
    alignas(inotify_event) char events[4096];
    const ssize_t opened = ::read(watch, events, sizeof events);
    ::close(watch);

    EXPECT_FALSE(fs::exists(large / "audio.caf")) << "the cap takes the recording it must";
    EXPECT_LE(opened, 0) << "a folder without a recording was opened";
}

} // namespace
} // namespace velmora::testing
