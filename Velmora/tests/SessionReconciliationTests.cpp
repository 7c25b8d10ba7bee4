#include "SessionTestSupport.h"

#include "Velmora/Sessions/ApplicationInstanceLock.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/testing/DamagedAudioFiles.h"
#include "platform/audio/testing/Mp4TestFiles.h"
#include "platform/audio/testing/SoundFiles.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/StandInLock.h"
#include "platform/foundation/StandardDirectories.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/FileLockControl.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/Waiting.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// The instance lock of the history in the test's home, as the program takes
// it.
std::optional<ApplicationInstanceLock> instanceLock() {
    return ApplicationInstanceLock::tryAcquire(platform::foundation::applicationSupportDirectory() / "Velmora" /
                                               "Sessions");
}

class SessionReconciliationTest : public SessionHomeTest {
protected:
    void SetUp() override {
        SessionHomeTest::SetUp();
        store = std::make_unique<SessionStore>();
        store->prepare();
    }

    void reconcile() {
        auto lock = instanceLock();
        ASSERT_TRUE(lock);
        store->reconcileInterruptedSessions(*lock);
    }

    fs::path orphan(const Uuid& id = Uuid::random()) {
        const fs::path folder = ownRoot() / id.uuidString();
        fs::create_directories(folder);
        return folder;
    }

    std::unique_ptr<SessionStore> store;
};

TEST_F(SessionReconciliationTest, AFolderWithAUsablePartialRecordingGetsARebuiltRecord) {
    const Uuid id = Uuid::random();
    const fs::path usable = orphan(id);
    writeCaf(usable / "audio.partial.caf", 0.5);
    const fs::path tooShort = orphan();
    writeCaf(tooShort / "audio.partial.caf", 0.1);
    const fs::path blank = orphan();
    putFile(blank / "transcript-raw.txt", "  \n");
    const fs::path notUuid = ownRoot() / "holiday";
    fs::create_directories(notUuid);
    writeCaf(notUuid / "audio.caf", 0.5);

    const Date before = Date::now();
    reconcile();

    const SessionMetadata rebuilt = readRecord(usable);
    EXPECT_EQ(rebuilt.id, id);
    EXPECT_EQ(rebuilt.phase, DictationPhase::recoverable);
    EXPECT_EQ(rebuilt.recoveryDetailCode, RecoveryDetailCode::metadataReconstructed());
    EXPECT_EQ(rebuilt.audioFileName, "audio.partial.caf");
    EXPECT_FALSE(rebuilt.rawTranscript);
    EXPECT_FALSE(rebuilt.errorMessage);
    ASSERT_TRUE(rebuilt.completedAt);
    EXPECT_GE(rebuilt.updatedAt.timeIntervalSinceReferenceDate, std::floor(before.timeIntervalSinceReferenceDate));
    EXPECT_LE(rebuilt.createdAt, rebuilt.updatedAt);

    EXPECT_FALSE(fs::exists(tooShort)); // rebuilt, then found with nothing to recover
    EXPECT_TRUE(fs::exists(blank));
    EXPECT_FALSE(fs::exists(blank / "metadata.json"));
    EXPECT_FALSE(fs::exists(notUuid / "metadata.json"));

    ASSERT_EQ(store->recoveryItems().size(), 1u);
    EXPECT_EQ(store->recoveryItems()[0].id(), id);
}

TEST_F(SessionReconciliationTest, AnUndecodableRecordIsSetAsideBesideTheRebuiltOne) {
    const fs::path folder = orphan();
    putFile(folder / "metadata.json", "{\"id\": 42");
    putFile(folder / "transcript-raw.txt", "  Hallo Welt \n");

    reconcile();

    std::vector<std::string> setAside;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("metadata.corrupt-")) setAside.push_back(name);
    }
    ASSERT_EQ(setAside.size(), 1u);
    const std::string uuid = setAside[0].substr(17, 36);
    EXPECT_TRUE(Uuid::parse(uuid));
    EXPECT_EQ(setAside[0], "metadata.corrupt-" + Uuid::parse(uuid)->uuidString() + ".json");
    EXPECT_EQ(platform::testing::readFile(folder / setAside[0]), "{\"id\": 42");
    const SessionMetadata rebuilt = readRecord(folder);
    EXPECT_EQ(rebuilt.rawTranscript, "Hallo Welt");
    EXPECT_FALSE(rebuilt.audioFileName);
}

TEST_F(SessionReconciliationTest, SessionsCutOffInTheMiddleBecomeRecoverableOrGo) {
    SessionMetadata transcribing = record(DictationPhase::transcribing);
    transcribing.errorMessage = "alt";
    const fs::path transcribingFolder = putSession(ownRoot(), transcribing);
    writeCaf(transcribingFolder / "audio.caf", 0.5);

    const fs::path garbledFolder = putSession(ownRoot(), record(DictationPhase::recording));
    putFile(garbledFolder / "audio.partial.caf", "not audio at all");

    const fs::path shortFolder = putSession(ownRoot(), record(DictationPhase::recording));
    writeCaf(shortFolder / "audio.partial.caf", 0.1);

    const fs::path insertingFolder = putSession(ownRoot(), record(DictationPhase::inserting));
    putFile(insertingFolder / "transcript-final.txt", "Fertig.\n");

    const fs::path armingFolder = putSession(ownRoot(), record(DictationPhase::arming));

    SessionMetadata delivered = record(DictationPhase::delivered);
    delivered.completedAt = Date{700000000};
    const fs::path deliveredFolder = putSession(ownRoot(), delivered);

    reconcile();

    const SessionMetadata recovered = readRecord(transcribingFolder);
    EXPECT_EQ(recovered.phase, DictationPhase::recoverable);
    EXPECT_EQ(recovered.recoveryDetailCode, RecoveryDetailCode::processingInterrupted());
    EXPECT_EQ(recovered.audioFileName, "audio.caf");
    EXPECT_FALSE(recovered.errorMessage);
    EXPECT_TRUE(recovered.completedAt);

    // A recording that does not open as audio may still be rescued by hand.
    EXPECT_EQ(readRecord(garbledFolder).phase, DictationPhase::recoverable);
    EXPECT_FALSE(readRecord(garbledFolder).audioFileName);
    EXPECT_FALSE(fs::exists(shortFolder));
    EXPECT_EQ(readRecord(insertingFolder).finalTranscript, "Fertig.\n");
    EXPECT_EQ(readRecord(insertingFolder).phase, DictationPhase::recoverable);
    EXPECT_FALSE(fs::exists(armingFolder));
    EXPECT_EQ(readRecord(deliveredFolder), delivered);
}

// A program that ended in the middle of a save leaves the write's temporary
// file beside the record or transcript it was to replace. The repair puts in
// place the newest record among them that decodes whole and is not older
// than the one in place (the write after it), and removes every temporary:
// no such file outlives a launch, and the session shows what was last saved.
TEST_F(SessionReconciliationTest, WritesCutShortByTheProcessesEndAreFinishedOrRemoved) {
    const auto temporary = [](const fs::path& folder, const std::string& name) {
        return folder / ("." + name + "." + Uuid::random().uuidString() + ".tmp");
    };
    struct Case {
        const char* name;
        // The record the next save was to put in place, its time, and
        // whether its temporary file holds it whole.
        double pendingUpdatedAt;
        bool pendingWhole;
        // Whether the newer record is taken.
        bool takesPending;
    };
    const Case cases[] = {
        {"the delivered record was written whole", 700000005, true, true},
        {"the delivered record at the same second", 700000000, true, true},
        {"the record was cut short", 700000005, false, false},
        {"an older record than the one in place", 699999990, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionMetadata transcribed = record(DictationPhase::transcribed);
        const fs::path folder = putSession(ownRoot(), transcribed);
        writeCaf(folder / "audio.caf", 0.5);
        transcribed.audioFileName = "audio.caf";
        putFile(folder / "metadata.json", SessionStore::encode(transcribed));
        putFile(folder / "transcript-final.txt", "Hello world.");
        putFile(temporary(folder, "transcript-final.txt"), "Hello wo");
        SessionMetadata delivered = transcribed;
        delivered.phase = DictationPhase::delivered;
        delivered.finalTranscript = "Hello world.";
        delivered.updatedAt = Date{c.pendingUpdatedAt};
        const std::string encoded = SessionStore::encode(delivered);
        putFile(temporary(folder, "metadata.json"), c.pendingWhole ? encoded : encoded.substr(0, encoded.size() / 2));
        // A file of another kind under such a name is not the store's.
        fs::create_directories(temporary(folder, "metadata.json"));

        reconcile();

        const SessionMetadata stored = readRecord(folder);
        if (c.takesPending) {
            EXPECT_EQ(stored, delivered);
        } else {
            // Left in the middle: the repair keeps it for a transcription.
            EXPECT_EQ(stored.phase, DictationPhase::recoverable);
            EXPECT_EQ(stored.finalTranscript, "Hello world.");
        }
        EXPECT_EQ(platform::testing::readFile(folder / "transcript-final.txt"), "Hello world.");
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".tmp") && !entry.is_directory()) left.push_back(name);
        }
        EXPECT_EQ(left, std::vector<std::string>{});
        const auto items = store->allSessionItems();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items.front().metadata.phase,
                  c.takesPending ? DictationPhase::delivered : DictationPhase::recoverable);
        fs::remove_all(folder);
    }
}

TEST_F(SessionReconciliationTest, RecoverableSessionsWithNothingLeftAreDeleted) {
    const fs::path gone = putSession(ownRoot(), record(DictationPhase::recoverable));
    SessionMetadata named = record(DictationPhase::recoverable);
    named.audioFileName = "audio.caf";
    const fs::path removedRecording = putSession(ownRoot(), named);
    const fs::path garbled = putSession(ownRoot(), record(DictationPhase::recoverable));
    putFile(garbled / "audio.caf", "junk");
    SessionMetadata withText = record(DictationPhase::recoverable);
    withText.rawTranscript = "Text";
    const fs::path kept = putSession(ownRoot(), withText);

    reconcile();

    EXPECT_FALSE(fs::exists(gone));
    EXPECT_FALSE(fs::exists(removedRecording));
    EXPECT_TRUE(fs::exists(garbled));
    EXPECT_TRUE(fs::exists(kept));
}

TEST_F(SessionReconciliationTest, FormerRootSessionsStayWhileTheFormerProductIsInstalled) {
    fs::create_directories(formerRoot());
    const fs::path former = putSession(formerRoot(), record(DictationPhase::recording));
    const fs::path formerOrphan = formerRoot() / Uuid::random().uuidString();
    fs::create_directories(formerOrphan);
    writeCaf(formerOrphan / "audio.partial.caf", 0.5);

    formerProductInstalled->store(true);
    reconcile();
    EXPECT_EQ(readRecord(former).phase, DictationPhase::recording);
    EXPECT_FALSE(fs::exists(formerOrphan / "metadata.json"));

    formerProductInstalled->store(false);
    reconcile();
    EXPECT_FALSE(fs::exists(former));
    EXPECT_EQ(readRecord(formerOrphan).phase, DictationPhase::recoverable);
}

TEST_F(SessionReconciliationTest, ASecondInstanceDeletesNothing) {
    // The first instance is recording into a folder that has no record yet.
    const fs::path live = orphan();
    writeCaf(live / "audio.partial.caf", 0.1);
    const fs::path interrupted = putSession(ownRoot(), record(DictationPhase::recording));

    auto first = instanceLock();
    ASSERT_TRUE(first);
    const int second = platform::testing::runInChild([] {
        SessionStore store;
        store.prepare();
        auto lock = instanceLock();
        if (!lock) return 0;
        store.reconcileInterruptedSessions(*lock);
        return 1;
    });
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(fs::exists(live / "audio.partial.caf"));
    EXPECT_FALSE(fs::exists(live / "metadata.json"));
    EXPECT_TRUE(fs::exists(interrupted));

    // Once the first instance has gone, the next one takes over.
    first.reset();
    EXPECT_EQ(platform::testing::runInChild([] { return instanceLock() ? 1 : 0; }), 1);
}

// The lock lives beside the history: a second program on the same history
// cannot take it, whatever runtime or temporary folder its environment
// names (su, cron and some remote shells set none).
TEST_F(SessionReconciliationTest, OneHistoryHasOneInstanceLockWhateverTheEnvironment) {
    struct Case {
        const char* name;
        std::function<void(platform::testing::ScopedEnvironment&)> secondEnvironment;
    };
    const fs::path otherRuntime = home / "other-run";
    const fs::path otherTemporary = home / "other-tmp";
    fs::create_directories(otherRuntime);
    fs::create_directories(otherTemporary);
    const Case cases[] = {
        {"the same session", [](auto&) {}},
        {"no runtime folder", [](auto& environment) { environment.unset("XDG_RUNTIME_DIR"); }},
        {"no runtime folder and another temporary folder",
         [&](auto& environment) {
             environment.unset("XDG_RUNTIME_DIR");
             environment.set("TMPDIR", otherTemporary.string());
         }},
        {"another runtime folder",
         [&](auto& environment) { environment.set("XDG_RUNTIME_DIR", otherRuntime.string()); }},
    };
    const auto secondTakes = [](const Case& c) {
        platform::testing::ScopedEnvironment environment;
        c.secondEnvironment(environment);
        return instanceLock().has_value();
    };

    auto first = instanceLock();
    ASSERT_TRUE(first);
    for (const Case& c : cases) EXPECT_FALSE(secondTakes(c)) << c.name;
    first.reset();
    for (const Case& c : cases) EXPECT_TRUE(secondTakes(c)) << c.name;
}

// Through an update an instance of the earlier version may still run,
// holding only the lock in the runtime folder; and it may be started beside
// a newer one. Neither repairs while the other holds its lock.
TEST_F(SessionReconciliationTest, AnEarlierVersionsLockIsTakenToo) {
    using platform::foundation::FileLock;
    using platform::foundation::LockTarget;
    const fs::path earlierLock = home / "run" / "velmora" / "instance.lock";
    fs::create_directories(earlierLock.parent_path());
    auto earlier = FileLock::tryTake(earlierLock, LockTarget::file);
    ASSERT_TRUE(earlier.lock);
    EXPECT_FALSE(instanceLock());
    earlier.lock.reset();

    auto newer = instanceLock();
    ASSERT_TRUE(newer);
    EXPECT_TRUE(FileLock::tryTake(earlierLock, LockTarget::file).heldElsewhere());
}

// The launch tells a history another instance holds, which it must leave to
// that instance, from one it cannot lock at all, whose trouble the
// controller then names; a history whose folders do not exist yet is
// claimed, its folder made private.
TEST_F(SessionReconciliationTest, AClaimTellsAHistoryHeldElsewhereFromOneThatCannotBeLocked) {
    enum class Outcome { claimed, heldElsewhere, unavailable };
    using platform::foundation::FileLock;
    using platform::foundation::LockTarget;
    const fs::path runtime = home / "run";
    // What another program holds, as it takes it.
    std::vector<FileLock> held;
    const auto hold = [&](const fs::path& file) {
        fs::create_directories(file.parent_path());
        auto taken = FileLock::tryTake(file, LockTarget::file);
        ASSERT_TRUE(taken.lock);
        held.push_back(std::move(*taken.lock));
    };
    struct Case {
        const char* name;
        // Prepares the data folder of the history.
        std::function<void(const fs::path& data)> prepare;
        Outcome outcome;
    };
    const Case cases[] = {
        {"a new history", [](const fs::path&) {}, Outcome::claimed},
        {"a history another instance holds", [&](const fs::path& data) { hold(data / "Velmora" / "instance.lock"); },
         Outcome::heldElsewhere},
        {"an earlier version running", [&](const fs::path&) { hold(runtime / "velmora" / "instance.lock"); },
         Outcome::heldElsewhere},
        {"a file where the data folder belongs",
         [](const fs::path& data) {
             fs::create_directories(data.parent_path());
             putFile(data, "not a folder");
         },
         Outcome::unavailable},
        {"a folder under the lock's name",
         [](const fs::path& data) { fs::create_directories(data / "Velmora" / "instance.lock"); },
         Outcome::unavailable},
    };
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        const fs::path data = home / ("data-" + std::to_string(index));
        c.prepare(data);
        ApplicationInstanceClaim claim = ApplicationInstanceLock::claim(data / "Velmora/Sessions", runtime);
        EXPECT_EQ(claim.lock.has_value(), c.outcome == Outcome::claimed);
        EXPECT_EQ(claim.heldElsewhere, c.outcome == Outcome::heldElsewhere);
        if (c.outcome == Outcome::claimed) {
            EXPECT_EQ(fs::status(data / "Velmora").permissions() & fs::perms::all, fs::perms::owner_all);
        }
        held.clear();
    }
}

// Whatever the history's drive answers to a lock, one program at a time
// runs on a history. Another holder is left to it; a drive that keeps no
// locks (a network home without a lock service) has the claim held in the
// stand-in's meeting folders instead, under the identity of the history's
// lock file, so a second program there is still refused: from the same
// runtime folder, from another one through the system's runtime folder of
// the user, and from a launch with neither (su, cron, a remote shell without
// a login manager, whose runtime folder falls back into the home that keeps
// no locks) through a private folder on the machine's temporary drive.
TEST_F(SessionReconciliationTest, ADriveWithoutLocksStillLetsOneProgramRunOnAHistory) {
    platform::testing::ScopedFileLockControl control;
    const fs::path system = home / "system-run";
    const fs::path otherRuntime = home / "other-run";
    // The machine's own drive, which locks whatever the home does.
    const platform::testing::TemporaryDirectory machine;
    const fs::path temporary = machine.path();
    for (const fs::path& folder : {system, otherRuntime}) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
    }
    const fs::path runtime = home / "run";
    // The runtime folder a launch without one gets, in the home's cache.
    const fs::path homeRuntime = home / "cache-run";
    const fs::path data = dataHome() / "Velmora";
    const auto folders = [&](const std::optional<fs::path>& runtimeFolder, const std::optional<fs::path>& systemFolder) {
        return platform::foundation::StandInLock::meetingFolders(runtimeFolder, systemFolder, temporary);
    };
    struct Case {
        const char* name;
        int error;
        // The drive has no lock of its own to offer.
        bool keepsNoLocks;
    };
    const Case cases[] = {
        {"another program holds the history", EWOULDBLOCK, false},
        {"a network file system without a lock service", ENOLCK, true},
        {"a file system that does not know the call", EINVAL, true},
        {"a file system that refuses the operation", EOPNOTSUPP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::FileLockControl::refuseEach(c.error, data);
        ApplicationInstanceClaim first = ApplicationInstanceLock::claim(ownRoot(), runtime, folders(runtime, system));
        if (!c.keepsNoLocks) {
            EXPECT_FALSE(first.lock);
            EXPECT_TRUE(first.heldElsewhere) << "never run beside the holder";
            continue;
        }
        ASSERT_TRUE(first.lock) << "the program runs";
        EXPECT_TRUE(first.lock->historyDriveKeepsNoLocks()) << "and can say why its claim lies elsewhere";
        struct Other {
            const char* who;
            std::optional<fs::path> runtime;
            std::optional<fs::path> system;
        };
        const Other others[] = {
            {"the same runtime folder", runtime, system},
            {"another runtime folder", otherRuntime, system},
            {"no runtime folder and no system one", std::nullopt, std::nullopt},
        };
        for (const Other& other : others) {
            SCOPED_TRACE(other.who);
            const auto standIns = folders(other.runtime, other.system);
            EXPECT_TRUE(ApplicationInstanceLock::claim(ownRoot(), other.runtime, standIns).heldElsewhere);
            EXPECT_EQ(platform::testing::runInChild([&] {
                          return ApplicationInstanceLock::claim(ownRoot(), other.runtime, standIns).heldElsewhere ? 1
                                                                                                                  : 0;
                      }),
                      1)
                << "another process is refused";
        }
        first.lock.reset();
        ApplicationInstanceClaim next =
            ApplicationInstanceLock::claim(ownRoot(), otherRuntime, folders(otherRuntime, system));
        EXPECT_TRUE(next.lock) << "free again once the first one ends";
        next.lock.reset();
        // $XDG_RUNTIME_DIR is the system's runtime folder, under a name
        // that differs: one stand-in, which the program does not take for
        // another's.
        const fs::path link = home / "run-link";
        if (!fs::exists(link)) fs::create_directory_symlink(system, link);
        EXPECT_TRUE(ApplicationInstanceLock::claim(ownRoot(), link, folders(link, system)).lock);

        // A launch with neither runtime folder, the home's own cache not
        // locking either: the first holds the history on the machine's
        // drive, a second is refused.
        platform::testing::FileLockControl::refuseEach(c.error, home.path());
        ApplicationInstanceClaim lone =
            ApplicationInstanceLock::claim(ownRoot(), homeRuntime, folders(homeRuntime, std::nullopt));
        ASSERT_TRUE(lone.lock) << "the lone launch runs";
        EXPECT_FALSE(lone.unguarded);
        EXPECT_EQ(platform::testing::runInChild([&] {
                      return ApplicationInstanceLock::claim(ownRoot(), homeRuntime, folders(homeRuntime, std::nullopt))
                                     .heldElsewhere
                                 ? 1
                                 : 0;
                  }),
                  1)
            << "a second lone launch is refused";
    }

    // A drive that locks is used as before, and nothing is said.
    platform::testing::FileLockControl::reset();
    ApplicationInstanceClaim claim = ApplicationInstanceLock::claim(ownRoot(), runtime, folders(runtime, system));
    ASSERT_TRUE(claim.lock);
    EXPECT_FALSE(claim.lock->historyDriveKeepsNoLocks());
}

// The machine's temporary folder is shared with every user: a folder under
// the stand-in's name there that is not the user's own and closed (made
// first by someone else, or a link) is never used. Where no place can lock,
// the program runs, and the claim says that nothing guards the history.
TEST_F(SessionReconciliationTest, AStandInFolderSomeoneElseMadeIsPassedOverAndAnUnguardedHistoryIsSaid) {
    platform::testing::ScopedFileLockControl control;
    const fs::path temporary = home / "machine-tmp";
    fs::create_directories(temporary);
    const auto meetingFolders = platform::foundation::StandInLock::meetingFolders(std::nullopt, std::nullopt, temporary);
    ASSERT_EQ(meetingFolders, std::vector<fs::path>{temporary / ("velmora-" + std::to_string(::geteuid()))});
    const fs::path standIns = meetingFolders.front();
    const fs::path elsewhere = home / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        const char* name;
        std::function<void()> place;
        // Giving a folder away takes root.
        bool needsRoot;
    };
    const auto anotherUsers = [&](fs::perms mode) {
        fs::create_directory(standIns);
        fs::permissions(standIns, mode);
        EXPECT_EQ(::chown(standIns.c_str(), 65534, 65534), 0);
    };
    const Case cases[] = {
        {"a folder of another user", [&] { anotherUsers(fs::perms::owner_all); }, true},
        {"a folder of another user open to everyone", [&] { anotherUsers(fs::perms::all); }, true},
        {"a link to a folder of the user's", [&] { fs::create_directory_symlink(elsewhere, standIns); }, false},
    };
    // The history's drive keeps no locks.
    platform::testing::FileLockControl::refuseEach(ENOLCK, dataHome());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        fs::remove_all(standIns);
        c.place();
        ApplicationInstanceClaim claim = ApplicationInstanceLock::claim(ownRoot(), std::nullopt, {standIns});
        EXPECT_FALSE(claim.lock);
        EXPECT_FALSE(claim.heldElsewhere);
        EXPECT_TRUE(claim.unguarded);
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through the link";
    }
    fs::remove_all(standIns);
    ApplicationInstanceClaim claim = ApplicationInstanceLock::claim(ownRoot(), std::nullopt, {standIns});
    EXPECT_TRUE(claim.lock) << "a folder the program makes itself is used";
    EXPECT_EQ(fs::status(standIns).permissions() & fs::perms::all, fs::perms::owner_all);
}

// On a machine shared with another user, the meeting place of a history
// whose drive keeps no locks is the user's own: whatever the other user
// puts in the shared temporary folder first (under the name the user's
// programs took before this version, or under the keyed folder's name,
// having seen it once and waited for it to go), or a lock file of theirs
// held in the user's folder while it stood open, two launches with runtime
// folders of their own, and one with none, run one program on the history.
// None of it blocks the launch, and the claim says that every program of
// the machine meets it, as the dashboard then says.
TEST_F(SessionReconciliationTest, NoOtherUserCanTakeTheMeetingPlaceOfAHistoryWithoutLocks) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
    platform::testing::ScopedFileLockControl control;
    // The machine's temporary folder, open to everyone as /tmp is.
    const platform::testing::TemporaryDirectory machine;
    fs::permissions(machine.path(), fs::perms::all | fs::perms::sticky_bit);
    const fs::path earlierPlace = machine.path() / ("velmora-" + std::to_string(::geteuid()));
    const fs::path runtimeA = home / "run-a";
    const fs::path runtimeB = home / "run-b";
    for (const fs::path& folder : {runtimeA, runtimeB}) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
    }
    const fs::path lockFile = ApplicationInstanceLock::lockFile(ownRoot());
    const fs::path keys = lockFile.parent_path() / "instance.lock.meeting";
    putFile(lockFile, "");
    const auto claimFrom = [&](const std::optional<fs::path>& runtime) {
        return ApplicationInstanceLock::claim(
            ownRoot(), runtime,
            platform::foundation::StandInLock::meetingFolders(runtime, std::nullopt, machine.path()), machine.path());
    };
    // What the other user does, in a process of theirs.
    const auto asAnotherUser = [](const std::function<bool()>& act) {
        ASSERT_EQ(platform::testing::runAsUnprivilegedUser([&] { return act() ? 0 : 1; }), 0);
    };
    std::unique_ptr<platform::foundation::Subprocess> holder;
    struct Case {
        const char* name;
        std::function<void()> place;
    };
    const Case cases[] = {
        {"nothing", [] {}},
        {"a folder of theirs", [&] { asAnotherUser([&] { return ::mkdir(earlierPlace.c_str(), 0700) == 0; }); }},
        {"a folder of theirs open to all",
         [&] {
             asAnotherUser(
                 [&] { return ::mkdir(earlierPlace.c_str(), 0777) == 0 && ::chmod(earlierPlace.c_str(), 0777) == 0; });
         }},
        {"a link to a folder of theirs",
         [&] {
             asAnotherUser([&] {
                 const fs::path theirs = machine.path() / "theirs";
                 return ::mkdir(theirs.c_str(), 0777) == 0 && ::symlink(theirs.c_str(), earlierPlace.c_str()) == 0;
             });
         }},
        {"a file",
         [&] {
             asAnotherUser([&] {
                 const int fd = ::open(earlierPlace.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
                 return fd >= 0 && ::close(fd) == 0;
             });
         }},
        {"a FIFO", [&] { asAnotherUser([&] { return ::mkfifo(earlierPlace.c_str(), 0666) == 0; }); }},
        {"a lock file of theirs, held, in the user's folder that was open to all",
         [&] {
             fs::create_directory(earlierPlace);
             fs::permissions(earlierPlace, fs::perms::all);
             const auto planted = platform::foundation::StandInLock::fileFor(lockFile, earlierPlace, "history-");
             ASSERT_TRUE(planted);
             platform::foundation::Subprocess::Options options;
             options.executable = "/usr/bin/setpriv";
             options.arguments = {"--reuid=65534",
                                  "--regid=65534",
                                  "--clear-groups",
                                  "flock",
                                  "--nonblock",
                                  planted->string(),
                                  "-c",
                                  "echo held >&2; exec sleep 600"};
             holder = platform::foundation::Subprocess::launch(options);
             ASSERT_TRUE(platform::testing::eventually(
                 [&] { return holder->standardErrorTail()->bytes().find("held") != std::string::npos; }, 30s))
                 << holder->standardErrorTail()->bytes();
         }},
        {"the keyed folder's name, taken after it went, and the earlier one's",
         [&] {
             const auto seen = platform::foundation::StandInLock::keyedFolder(lockFile, machine.path());
             ASSERT_TRUE(seen);
             fs::remove_all(*seen);
             asAnotherUser(
                 [&] { return ::mkdir(seen->c_str(), 0777) == 0 && ::mkdir(earlierPlace.c_str(), 0700) == 0; });
         }},
    };
    // The history's drive keeps no locks.
    platform::testing::FileLockControl::refuseEach(ENOLCK, dataHome());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(machine.path())) fs::remove_all(entry.path());
        fs::remove_all(keys);
        c.place();
        ApplicationInstanceClaim first = claimFrom(runtimeA);
        ASSERT_TRUE(first.lock) << "the first launch was refused";
        EXPECT_TRUE(first.lock->historyDriveKeepsNoLocks());
        EXPECT_TRUE(first.lock->everyProgramOfThisMachineMeetsIt()) << "the dashboard would say less than is true";
        EXPECT_EQ(platform::testing::runInChild([&] { return claimFrom(runtimeB).heldElsewhere ? 1 : 0; }), 1)
            << "a launch with another runtime folder runs beside the first";
        EXPECT_EQ(platform::testing::runInChild([&] { return claimFrom(std::nullopt).heldElsewhere ? 1 : 0; }), 1)
            << "a launch without a runtime folder runs beside the first";
        first.lock.reset();
        EXPECT_EQ(platform::testing::runInChild([&] { return claimFrom(runtimeB).lock ? 1 : 0; }), 1)
            << "nothing of the other user's keeps the next launch off";
        if (holder) holder->terminate(2s);
        holder.reset();
    }

    // Where no folder of the machine can be had, the claim is held in the
    // runtime folder alone, and says so: a second launch of that folder is
    // still refused.
    const fs::path noFolder = home / "not-a-folder";
    putFile(noFolder, "");
    ApplicationInstanceClaim alone =
        ApplicationInstanceLock::claim(ownRoot(), runtimeA, {runtimeA / "velmora"}, noFolder);
    ASSERT_TRUE(alone.lock);
    EXPECT_FALSE(alone.lock->everyProgramOfThisMachineMeetsIt());
    EXPECT_EQ(
        platform::testing::runInChild([&] {
            return ApplicationInstanceLock::claim(ownRoot(), runtimeA, {runtimeA / "velmora"}, noFolder).heldElsewhere
                       ? 1
                       : 0;
        }),
        1);
}

// The lock the entry claims reaches the controller of the same history,
// once; a controller of another history takes its own.
TEST_F(SessionReconciliationTest, TheLaunchsClaimGoesToTheControllerOfItsHistoryOnly) {
    const fs::path history = ownRoot();
    auto claimed = ApplicationInstanceLock::claim(history, ApplicationInstanceLock::runtimeDirectory());
    ASSERT_TRUE(claimed.lock);
    ApplicationInstanceLock::keepForLaunch(std::move(*claimed.lock));
    EXPECT_FALSE(ApplicationInstanceLock::takeKeptForLaunch(home / "other" / "Sessions"));
    EXPECT_EQ(platform::testing::runInChild([] { return instanceLock() ? 1 : 0; }), 0) << "the kept lock is held";
    auto taken = ApplicationInstanceLock::takeKeptForLaunch(history / "");
    ASSERT_TRUE(taken);
    EXPECT_FALSE(ApplicationInstanceLock::takeKeptForLaunch(history));
    EXPECT_EQ(platform::testing::runInChild([] { return instanceLock() ? 1 : 0; }), 0) << "the taken lock is held";
    taken.reset();
    EXPECT_EQ(platform::testing::runInChild([] { return instanceLock() ? 1 : 0; }), 1);
}

// A recording that another live process writes (the program's writer in a
// process of its own) is left as it is, whatever the repair would make of
// its folder; once that process has died the repair takes it up.
TEST_F(SessionReconciliationTest, TheRepairPassesOverASessionWhoseRecordingALiveProcessHolds) {
    struct Case {
        const char* name;
        // The folder's record, or none.
        std::optional<DictationPhase> phase;
    };
    const Case cases[] = {
        {"a session being recorded", DictationPhase::recording},
        {"a session whose record is not written yet", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionMetadata written = record(c.phase.value_or(DictationPhase::recording));
        const fs::path folder = c.phase ? putSession(ownRoot(), written) : orphan(written.id);
        const std::string recordBefore = c.phase ? SessionStore::encode(written) : "";
        const fs::path recording = folder / "audio.partial.caf";

        std::string program = RECORDING_WRITER_CHILD;
        std::string target = recording.string();
        char* argv[] = {program.data(), target.data(), nullptr};
        pid_t child = -1;
        ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
        // Half a second of audio on the drive.
        ASSERT_TRUE(platform::testing::eventually(
            [&] {
                std::error_code missing;
                return fs::file_size(recording, missing) > 4096 + 16'000 && !missing;
            },
            30s));

        reconcile();
        EXPECT_TRUE(fs::exists(recording));
        if (c.phase) {
            EXPECT_EQ(platform::foundation::readRegularFileContents(folder / "metadata.json", 1 << 20), recordBefore);
        } else {
            EXPECT_FALSE(fs::exists(folder / "metadata.json"));
        }

        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        reconcile();
        ASSERT_TRUE(fs::exists(folder / "metadata.json"));
        EXPECT_EQ(readRecord(folder).phase, DictationPhase::recoverable);
    }
}

// Without a runtime folder of the session the lock's folder is a private
// one in the user's cache, never a name in the shared temporary folder that
// anyone could take first.
TEST_F(SessionReconciliationTest, TheInstanceLockLivesInAPrivateRuntimeFolder) {
    environment.unset("XDG_RUNTIME_DIR");
    const fs::path temporary = home / "tmp";
    fs::create_directories(temporary);
    environment.set("TMPDIR", temporary.string());
    auto folder = ApplicationInstanceLock::runtimeDirectory();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, home / ".cache" / "Velmora" / "Runtime");
    EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(temporary));

    // A link in its place is not followed.
    fs::remove(*folder);
    fs::create_directory_symlink(home.path(), *folder);
    EXPECT_FALSE(ApplicationInstanceLock::runtimeDirectory());
}

// Power loss or another writer leaves a recording whose header lags behind
// its audio or does not know its size. Each road of the repair that deletes
// a session keeps one whose recording holds more than a header, when read in
// full, and says why; a recording read in full that is too short still goes.
TEST_F(SessionReconciliationTest, NoRoadDeletesARecordingThatWasNotReadInFull) {
    using platform::audio::testing::setDataChunkSize;
    enum class Road { cutOffMidway, recoverable, withoutRecord };
    struct Case {
        const char* name;
        Road road;
        const char* file;
        double seconds;
        // Overwrites the data chunk's size when present.
        std::optional<int64_t> dataSize;
        // Nothing: the folder is deleted.
        std::optional<RecoveryDetailCode> kept;
        // Frames reading gives afterwards, for a kept recording.
        int64_t frames = 0;
    };
    const auto interrupted = RecoveryDetailCode::processingInterrupted();
    const auto rebuilt = RecoveryDetailCode::metadataReconstructed();
    const Case cases[] = {
        {"cut off, lagging CAF header", Road::cutOffMidway, "audio.partial.caf", 0.9, 4, interrupted, 14400},
        {"cut off, CAF of unknown size", Road::cutOffMidway, "audio.partial.caf", 0.9, -1, interrupted, 14400},
        {"cut off, WAV of unset size", Road::cutOffMidway, "audio.wav", 0.9, 0, interrupted, 14400},
        {"cut off, short", Road::cutOffMidway, "audio.partial.caf", 0.1, std::nullopt, std::nullopt},
        {"recoverable, lagging CAF header", Road::recoverable, "audio.caf", 0.9, 4, RecoveryDetailCode{"x"}, 14400},
        {"recoverable, WAV of unset size", Road::recoverable, "audio.wav", 0.9, 0, RecoveryDetailCode{"x"}, 14400},
        {"recoverable, short", Road::recoverable, "audio.caf", 0.1, std::nullopt, std::nullopt},
        {"without record, lagging CAF header", Road::withoutRecord, "audio.partial.caf", 0.9, 4, rebuilt, 14400},
        {"without record, CAF of unknown size", Road::withoutRecord, "audio.partial.caf", 0.9, -1, rebuilt, 14400},
        {"without record, WAV of unset size", Road::withoutRecord, "audio.wav", 0.9, 0, rebuilt, 14400},
        {"without record, short", Road::withoutRecord, "audio.partial.caf", 0.1, std::nullopt, std::nullopt},
    };
    std::vector<fs::path> folders;
    for (const Case& c : cases) {
        fs::path folder;
        if (c.road == Road::withoutRecord) {
            folder = orphan();
        } else {
            SessionMetadata metadata =
                record(c.road == Road::recoverable ? DictationPhase::recoverable : DictationPhase::recording);
            if (c.road == Road::recoverable) metadata.recoveryDetailCode = RecoveryDetailCode{"x"};
            if (std::string_view(c.file) == "audio.wav") metadata.audioFileName = c.file;
            folder = putSession(ownRoot(), metadata);
        }
        writeCaf(folder / c.file, c.seconds, 440);
        if (c.dataSize) setDataChunkSize(folder / c.file, *c.dataSize);
        folders.push_back(folder);
    }

    reconcile();

    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        const fs::path& folder = folders[index];
        if (!c.kept) {
            EXPECT_FALSE(fs::exists(folder));
            continue;
        }
        if (!fs::exists(folder / c.file) || !fs::exists(folder / "metadata.json")) {
            ADD_FAILURE() << "deleted, or left without a record";
            continue;
        }
        const SessionMetadata stored = readRecord(folder);
        EXPECT_EQ(stored.phase, DictationPhase::recoverable);
        EXPECT_EQ(stored.recoveryDetailCode, c.kept);
        if (c.frames > 0) {
            try {
                EXPECT_EQ(platform::audio::AudioFileReader(folder / c.file).length(), c.frames);
            } catch (const platform::audio::AudioFileError& error) {
                ADD_FAILURE() << error.what();
            }
        }
    }
    // The history shows them, each with its reason.
    EXPECT_EQ(store->recoveryItems().size(), 8u);
}

// A FIFO under a recording's name is no recording: opening it would wait
// for a writer forever. The repair runs in a child so that a wait fails the
// test instead of hanging it.
TEST_F(SessionReconciliationTest, AFifoUnderARecordingsNameDoesNotHoldUpTheRepair) {
    const fs::path cutOff = putSession(ownRoot(), record(DictationPhase::recording));
    const fs::path recoverable = putSession(ownRoot(), record(DictationPhase::recoverable));
    const fs::path withoutRecord = orphan();
    SessionMetadata named = record(DictationPhase::transcribing);
    named.audioFileName = "audio.wav";
    const fs::path namedFifo = putSession(ownRoot(), named);
    for (const fs::path& fifo : {cutOff / "audio.partial.caf", recoverable / "audio.caf",
                                 withoutRecord / "audio.partial.caf", namedFifo / "audio.wav"}) {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    const fs::path kept = putSession(ownRoot(), record(DictationPhase::recording));
    writeCaf(kept / "audio.partial.caf", 0.5);

    const auto outcome = platform::testing::runInChildWithin(10s, [] {
        auto lock = instanceLock();
        if (!lock) return 2;
        SessionStore store;
        store.prepare();
        store.reconcileInterruptedSessions(*lock);
        return 0;
    });
    ASSERT_EQ(outcome, 0) << "nothing: the repair did not end";

    // Sessions with neither a recording nor a transcript go as usual; a folder
    // without a record and without a recording is left alone.
    EXPECT_FALSE(fs::exists(cutOff));
    EXPECT_FALSE(fs::exists(recoverable));
    EXPECT_FALSE(fs::exists(namedFifo));
    EXPECT_TRUE(fs::exists(withoutRecord / "audio.partial.caf"));
    EXPECT_FALSE(fs::exists(withoutRecord / "metadata.json"));
    EXPECT_EQ(readRecord(kept).phase, DictationPhase::recoverable);
}

// What a crash, a writer that died or a hostile hand leaves in a session
// folder. The repair runs in a child with a time and a memory limit, so that
// a wait or a runaway read fails the test instead of hanging it; no folder
// that holds audio beyond what reading it gave is deleted, and each kept
// session says why. Compressed audio, or audio behind bytes the extent does
// not measure through (as it does an ID3v2 tag), that reads short is never
// known to be read in full;
// nor is a recording under a name the store does not write. Short
// uncompressed recordings read in full still go, and a record that is no
// regular file is set aside where a rescuer finds it.
TEST_F(SessionReconciliationTest, NoDamagedFolderHoldsUpTheRepairOrLosesItsAudio) {
    namespace audio = platform::audio::testing;
    enum class Road { cutOffMidway, recoverable, withoutRecord };
    using Make = std::function<void(const fs::path& folder)>;
    struct Case {
        const char* name;
        Road road;
        std::optional<std::string> audioFileName;
        Make make;
        // Entries whose bytes (or, for a link or folder, whose kind) must stay
        // as they were; none: the folder goes.
        std::vector<std::string> kept;
        // The reason a kept session gives.
        std::optional<RecoveryDetailCode> reason;
        // The kind of the entry the record was set aside as, if it was.
        std::optional<fs::file_type> setAside;
    };
    const auto interrupted = RecoveryDetailCode::processingInterrupted();
    const auto rebuilt = RecoveryDetailCode::metadataReconstructed();
    const auto incomplete = RecoveryDetailCode::recordingIncomplete();
    const RecoveryDetailCode earlier{"x"};
    const fs::path outside = home / "outside.caf";
    writeCaf(outside, 1.0, 440);

    const auto fifo = [](std::string name) {
        return [name](const fs::path& folder) { ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0); };
    };
    const auto zeroes = [](std::string name) {
        return [name](const fs::path& folder) { fs::create_symlink("/dev/zero", folder / name); };
    };
    const auto caf = [](std::string name, double seconds) {
        return [name, seconds](const fs::path& folder) { writeCaf(folder / name, seconds, 440); };
    };
    const auto both = [](Make first, Make second) {
        return [first, second](const fs::path& folder) {
            first(folder);
            second(folder);
        };
    };
    // A 16 kHz file whose data size says 0.29 s over `seconds` of samples.
    const auto lagging = [](std::string name, bool rf64, bool muLaw, double seconds) {
        return [=](const fs::path& folder) {
            std::vector<uint8_t> samples = audio::pcm16ToneBytes(muLaw ? seconds / 2 : seconds);
            const uint64_t stated = muLaw ? 4640 : 9280;
            audio::writeRiffFile(folder / name, {.rf64 = rf64,
                                                 .formatTag = static_cast<uint16_t>(muLaw ? 7 : 1),
                                                 .bitsPerSample = static_cast<uint16_t>(muLaw ? 8 : 16),
                                                 .sampleBytes = samples,
                                                 .statedDataBytes = stated});
        };
    };
    // An 8 kHz µ-law file of 0.4 s whose data size was never set.
    const auto unsized = [](std::string name, bool rf64) {
        return [=](const fs::path& folder) {
            audio::writeRiffFile(folder / name, {.rf64 = rf64,
                                                 .formatTag = 7,
                                                 .bitsPerSample = 8,
                                                 .sampleRate = 8000,
                                                 .sampleBytes = audio::pcm16ToneBytes(0.2, 8000),
                                                 .statedDataBytes = 0});
        };
    };
    // A tiny FLAC of 4.6 G samples at 192 kHz, its length unknown or stated.
    const auto bomb = [](std::string name, uint64_t statedTotal) {
        return [=](const fs::path& folder) {
            audio::writeConstantFlac(folder / name, 192000, 70000, 65535, 300, statedTotal);
        };
    };
    // Compressed recordings that read short: AAC whose edit list presents
    // the first `shown` seconds, IMA ADPCM of `seconds` (whose data size may
    // say 0.25 s).
    const auto tone = [&](double seconds) {
        const fs::path path = home / ("tone-" + std::to_string(seconds) + ".wav");
        if (!fs::exists(path)) {
            audio::writeSoundFile(path, audio::SoundFileKind::wav, 16000,
                                  {platform::testing::sine(440, 16000, static_cast<uint32_t>(seconds * 16000), 0.4f)});
        }
        return path;
    };
    const auto aac = [&](std::string name, double seconds, double shown) {
        return [=](const fs::path& folder) {
            audio::encodeMp4(tone(seconds), folder / name, audio::Mp4Codec::aac, audio::Mp4Layout::sampleTableLast,
                             {"-b:a", "24k"});
            audio::setEditDuration(folder / name, shown);
        };
    };
    const auto adpcm = [&](std::string name, double seconds, bool lagging) {
        return [=](const fs::path& folder) {
            audio::runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", tone(seconds).string(), "-c:a",
                               "adpcm_ima_wav", (folder / name).string()});
            // Two blocks of 1024 bytes, 4082 frames.
            if (lagging) audio::setDataChunkSize(folder / name, 2048);
        };
    };
    // An ID3 tag of 1 KiB before an 8 kHz µ-law WAV of `seconds`, whose data
    // size says `stated` bytes where it says a size of its own.
    const auto tagged = [](std::string name, double seconds, std::optional<uint64_t> stated) {
        return [=](const fs::path& folder) {
            const fs::path path = folder / name;
            audio::writeRiffFile(path, {.formatTag = 7,
                                        .bitsPerSample = 8,
                                        .sampleRate = 8000,
                                        .sampleBytes = audio::pcm16ToneBytes(seconds / 2, 8000),
                                        .statedDataBytes = stated});
            std::string tag("ID3\x04\0\0\0\0\x08\0", 10);
            tag.resize(10 + 1024, '\0');
            audio::replaceFileBytes(path, tag + audio::fileBytes(path));
        };
    };
    const auto flac = [&](std::string name, double seconds) {
        return [=](const fs::path& folder) {
            audio::writeSoundFile(folder / name, audio::SoundFileKind::flac, 16000,
                                  {platform::testing::sine(440, 16000, static_cast<uint32_t>(seconds * 16000), 0.4f)});
        };
    };
    const Case cases[] = {
        {"a FIFO as the record", Road::withoutRecord, {}, both(fifo("metadata.json"), caf("audio.partial.caf", 0.5)),
         {"audio.partial.caf"}, rebuilt, fs::file_type::fifo},
        {"/dev/zero as the record", Road::withoutRecord, {}, both(zeroes("metadata.json"), caf("audio.caf", 0.5)),
         {"audio.caf"}, rebuilt, fs::file_type::symlink},
        {"a FIFO as the final transcript", Road::cutOffMidway, {},
         both(fifo("transcript-final.txt"), caf("audio.partial.caf", 0.5)), {"audio.partial.caf"}, interrupted},
        {"/dev/zero as the final transcript", Road::cutOffMidway, {},
         both(zeroes("transcript-final.txt"), caf("audio.partial.caf", 0.5)), {"audio.partial.caf"}, interrupted},
        {"/dev/zero as the raw transcript beside a short recording", Road::cutOffMidway, {},
         both(zeroes("transcript-raw.txt"), caf("audio.partial.caf", 0.1)), {"audio.partial.caf"}, interrupted},
        {"a FIFO as the raw transcript beside a short recording", Road::recoverable, "audio.caf",
         both(fifo("transcript-raw.txt"), caf("audio.caf", 0.1)), {"audio.caf"}, earlier},
        {"a transcript of a terabyte beside a short recording", Road::cutOffMidway, {},
         both([](const fs::path& folder) { writeSparse(folder / "transcript-final.txt", uintmax_t{1} << 40); },
              caf("audio.partial.caf", 0.1)),
         {"audio.partial.caf"}, interrupted},
        // Real text, so that only the bound tells a bounded read from one
        // that takes the whole file into the record.
        {"a transcript of just over the bound beside a short recording", Road::cutOffMidway, {},
         both(
             [](const fs::path& folder) {
                 putFile(folder / "transcript-final.txt",
                         std::string(SessionStoreConstants::maximumTranscriptBytes + 1, 'w'));
             },
             caf("audio.partial.caf", 0.1)),
         {"audio.partial.caf", "transcript-final.txt"}, interrupted},
        // The reader reads past a size that lags behind its samples: the
        // audio is all there, and the session is kept as usable.
        {"WAV, size lagging", Road::cutOffMidway, "audio.wav", lagging("audio.wav", false, false, 1.4),
         {"audio.wav"}, interrupted},
        {"µ-law WAV, size lagging", Road::recoverable, "audio.wav", lagging("audio.wav", false, true, 2.0),
         {"audio.wav"}, earlier},
        {"µ-law WAV, size 0", Road::withoutRecord, {}, unsized("audio.wav", false), {"audio.wav"},
         rebuilt},
        {"RF64, size lagging", Road::cutOffMidway, "audio.wav", lagging("audio.wav", true, false, 1.4),
         {"audio.wav"}, interrupted},
        {"µ-law RF64, size 0", Road::recoverable, "audio.wav", unsized("audio.wav", true), {"audio.wav"},
         earlier},
        {"CAF, size lagging before bytes that look like a chunk header", Road::cutOffMidway, {},
         [](const fs::path& folder) {
             const fs::path path = folder / "audio.partial.caf";
             writeCaf(path, 1.2, 440);
             const size_t audioStart = audio::audioOffset(path);
             audio::setDataChunkSize(path, 4 + 9280);
             std::string bytes = audio::fileBytes(path);
             bytes.replace(audioStart + 9280, 12, std::string("ab1c\0\0\0\0\0\0\0\x08", 12));
             audio::replaceFileBytes(path, bytes);
         },
         {"audio.partial.caf"}, interrupted},
        {"a recording the record does not name", Road::cutOffMidway, {}, caf("audio.wav", 1.0), {"audio.wav"},
         interrupted},
        {"a record naming a missing recording beside another", Road::recoverable, "audio.m4a", caf("audio.wav", 1.0),
         {"audio.wav"}, earlier},
        {"a usable recording beside a short one", Road::cutOffMidway, {},
         both(caf("audio.partial.caf", 0.1), caf("audio.wav", 1.0)), {"audio.partial.caf", "audio.wav"},
         interrupted},
        {"a link under the recording's name", Road::recoverable, {},
         [&](const fs::path& folder) { fs::create_symlink(outside, folder / "audio.caf"); }, {"audio.caf"}, earlier},
        {"a folder under the recording's name", Road::cutOffMidway, {},
         [](const fs::path& folder) {
             fs::create_directory(folder / "audio.partial.caf");
             writeCaf(folder / "audio.partial.caf" / "take.caf", 1.0, 440);
         },
         {"audio.partial.caf"}, interrupted},
        {"a FLAC of unknown length", Road::cutOffMidway, "audio.flac", bomb("audio.flac", 0), {"audio.flac"},
         interrupted},
        {"a FLAC of a stated huge length", Road::recoverable, "audio.flac",
         bomb("audio.flac", uint64_t{70000} * 65535), {"audio.flac"}, earlier},
        {"a FLAC of unknown length as the WAV", Road::withoutRecord, {}, bomb("audio.wav", 0), {"audio.wav"},
         rebuilt},
        {"a short WAV whose size is right goes", Road::cutOffMidway, "audio.wav",
         [](const fs::path& folder) {
             audio::writeRiffFile(folder / "audio.wav",
                                  {.sampleBytes = audio::pcm16ToneBytes(0.1),
                                   .trailing = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'}});
         },
         {}, {}},
        {"a short CAF goes", Road::recoverable, {}, caf("audio.caf", 0.1), {}, {}},
        {"AAC presenting 0.2 s of 3 s", Road::cutOffMidway, {}, aac("audio.m4a", 3.0, 0.2), {"audio.m4a"},
         incomplete},
        {"AAC presenting 0.25 s of 10 s, without record", Road::withoutRecord, {}, aac("audio.m4a", 10.0, 0.25),
         {"audio.m4a"}, incomplete},
        // A lagging size is read past, compressed or not: all 3 s are there.
        {"IMA ADPCM WAV whose size says 0.25 s of 3 s", Road::cutOffMidway, "audio.wav",
         adpcm("audio.wav", 3.0, true), {"audio.wav"}, interrupted},
        {"IMA ADPCM WAV of 0.2 s, read in full", Road::cutOffMidway, "audio.wav", adpcm("audio.wav", 0.2, false),
         {"audio.wav"}, incomplete},
        // The tag is skipped by the reader and the extent alike: the lagging
        // size is read past, and a short file read in full goes.
        {"a WAV behind an ID3 tag, its size saying 0.25 s of 2.5 s", Road::recoverable, "audio.wav",
         tagged("audio.wav", 2.5, 2000), {"audio.wav"}, earlier},
        {"a short WAV behind an ID3 tag goes", Road::cutOffMidway, "audio.wav", tagged("audio.wav", 0.1, {}), {},
         {}},
        {"a FLAC the record does not name", Road::recoverable, {}, flac("audio.flac", 3.0), {"audio.flac"}, earlier},
        {"a FLAC under no audio name", Road::cutOffMidway, {}, flac("take two", 3.0), {"take two"}, interrupted},
        // Named by no record and no recording's name, a file that opens as
        // no audio is no recording, whatever its name says.
        {"a damaged FLAC the record does not name goes", Road::cutOffMidway, {},
         [](const fs::path& folder) {
             std::ofstream(folder / "audio.flac", std::ios::binary) << "fLaC" << std::string(60, '\x7f');
         },
         {}, {}},
        // A file under an audio extension has a recording's name even where
        // no record names it: damaged, it is kept for whoever rescues it.
        {"a damaged WAV of a name of its own the record does not name", Road::cutOffMidway, {},
         [](const fs::path& folder) {
             std::ofstream(folder / "take two.wav", std::ios::binary) << "RIFF" << std::string(60, '\x7f');
         },
         {"take two.wav"}, interrupted},
    };

    struct Made {
        fs::path folder;
        std::map<std::string, std::string> bytes;
        std::map<std::string, fs::file_type> kinds;
    };
    std::vector<Made> made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder;
        if (c.road == Road::withoutRecord) {
            folder = orphan();
        } else {
            SessionMetadata metadata =
                record(c.road == Road::recoverable ? DictationPhase::recoverable : DictationPhase::recording);
            if (c.road == Road::recoverable) metadata.recoveryDetailCode = earlier;
            metadata.audioFileName = c.audioFileName;
            folder = putSession(ownRoot(), metadata);
        }
        c.make(folder);
        Made entry{folder, {}, {}};
        for (const std::string& name : c.kept) {
            const auto kind = fs::symlink_status(folder / name).type();
            entry.kinds[name] = kind;
            if (kind == fs::file_type::regular) entry.bytes[name] = audio::fileBytes(folder / name);
        }
        made.push_back(std::move(entry));
    }

    const auto outcome = platform::testing::runInChildWithin(20s, [] {
        // Far more than the repair needs, far less than reading a device.
        if (!platform::testing::capAddressSpaceGrowth(std::size_t{2} << 30)) return 4;
        const std::size_t before = platform::testing::peakResidentBytes();
        auto lock = instanceLock();
        if (!lock) return 2;
        SessionStore store;
        store.prepare();
        store.reconcileInterruptedSessions(*lock);
        return platform::testing::peakResidentBytes() - before > (std::size_t{256} << 20) ? 3 : 0;
    });
    EXPECT_EQ(outcome, 0) << "nothing: the repair did not end in time; 3: it held too much memory";

    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& c = cases[index];
        const Made& m = made[index];
        SCOPED_TRACE(c.name);
        if (c.kept.empty()) {
            EXPECT_FALSE(fs::exists(m.folder));
            continue;
        }
        if (!fs::exists(m.folder)) {
            ADD_FAILURE() << "deleted";
            continue;
        }
        std::vector<fs::file_type> setAside;
        for (const auto& entry : fs::directory_iterator(m.folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("metadata.corrupt-")) setAside.push_back(entry.symlink_status().type());
        }
        EXPECT_EQ(setAside, c.setAside ? std::vector{*c.setAside} : std::vector<fs::file_type>{});
        for (const std::string& name : c.kept) {
            EXPECT_EQ(fs::symlink_status(m.folder / name).type(), m.kinds.at(name)) << name;
            if (m.bytes.contains(name)) {
                EXPECT_EQ(audio::fileBytes(m.folder / name), m.bytes.at(name)) << name;
            }
        }
        try {
            // A FIFO left as the record must not hold up the test either.
            const SessionMetadata stored = SessionStore::decode(platform::foundation::readRegularFileContents(
                m.folder / "metadata.json", SessionStoreConstants::maximumRecordBytes));
            EXPECT_EQ(stored.phase, DictationPhase::recoverable);
            // No folder here holds a transcript that could be read.
            EXPECT_FALSE(stored.finalTranscript);
            EXPECT_FALSE(stored.rawTranscript);
            EXPECT_EQ(stored.recoveryDetailCode, c.reason)
                << (stored.recoveryDetailCode ? stored.recoveryDetailCode->rawValue : "none");
        } catch (const std::exception& error) {
            ADD_FAILURE() << "no record: " << error.what();
        }
    }
}

} // namespace
} // namespace velmora::testing

namespace velmora::testing {
namespace {

// Ten interrupted sessions, each holding two hours of AAC: the repair judges
// each from its first seconds, so that all ten together cost it less than
// reading one of them, and keeps every one as usable.
TEST_F(SessionReconciliationTest, LongRecordingsAreJudgedWithoutBeingReadWhole) {
    namespace audio = platform::audio::testing;
    const fs::path tone = home / "tone.wav";
    audio::writeSoundFile(tone, audio::SoundFileKind::wav, 16000, {platform::testing::sine(440, 16000, 160000, 0.4f)});
    const fs::path tenSeconds = audio::encodeMp4(tone, home / "ten.m4a", audio::Mp4Codec::aac,
                                                 audio::Mp4Layout::sampleTableLast, {"-b:a", "24k"});
    const fs::path twoHours = audio::repeatMp4(tenSeconds, home / "two-hours.m4a", 720);
    const auto size = fs::file_size(twoHours);

    std::vector<fs::path> folders;
    for (int index = 0; index < 10; ++index) {
        fs::path folder;
        if (index % 3 == 2) {
            folder = orphan();
        } else {
            SessionMetadata metadata =
                record(index % 3 == 0 ? DictationPhase::recording : DictationPhase::recoverable);
            metadata.audioFileName = "audio.m4a";
            folder = putSession(ownRoot(), metadata);
        }
        fs::create_hard_link(twoHours, folder / "audio.m4a");
        folders.push_back(folder);
    }

    const auto outcome = platform::testing::runInChildWithin(60s, [size] {
        if (!platform::testing::capAddressSpaceGrowth(std::size_t{2} << 30)) return 4;
        auto lock = instanceLock();
        if (!lock) return 2;
        SessionStore store;
        store.prepare();
        const auto before = platform::testing::bytesReadSoFar();
        store.reconcileInterruptedSessions(*lock);
        const auto after = platform::testing::bytesReadSoFar();
        if (!before || !after) return 5;
        return *after - *before < size ? 0 : 3;
    });
    EXPECT_EQ(outcome, 0) << "nothing: the repair did not end in time; 3: it read more than one of the files";

    for (const fs::path& folder : folders) {
        ASSERT_TRUE(fs::exists(folder / "metadata.json"));
        const SessionMetadata stored = readRecord(folder);
        EXPECT_EQ(stored.phase, DictationPhase::recoverable);
        EXPECT_NE(stored.recoveryDetailCode, RecoveryDetailCode::recordingIncomplete());
    }
}

} // namespace
} // namespace velmora::testing
