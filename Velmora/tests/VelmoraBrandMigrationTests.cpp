/*
 * Exercises the move of settings, session folders and model storage from the former product's
 * places to the current ones, with real files below a test home folder. The flag
 * formerProductInstalled controls whether the former product seems to be installed, until a test
 * puts the system probe in its place. Tests that need a second process fork one and use a pipe to
 * hold it at a known point, so that their outcome does not hang on timing. The base fixture's
 * SetUp has to run first, because the paths depend on it.
 */
#include "SessionTestSupport.h"

#include "platform/testing/ChildProcess.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetModelReadyMarker.h"
#include "worker-protocol/ParakeetRuntimeContract.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/JsonWriter.h"

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

namespace velmora::testing {
namespace {

using platform::foundation::JsonValue;
using platform::foundation::UserDefaults;

class VelmoraBrandMigrationTest : public SessionHomeTest {
protected:
    // Made once HOME points at the test's folder.
    void SetUp() override {
        SessionHomeTest::SetUp();
        currentStore = std::make_unique<UserDefaults>("com.velmora.app");
        formerStore = std::make_unique<UserDefaults>("com.tessival.app");
        // Ends the test before anything is written if the store would lie outside the test's home,
        // where it could change real settings.
        ASSERT_TRUE(currentStore->fileURL("x").string().starts_with(home.path().string()));
    }

    // Held by pointer so that they can be built in SetUp. Plain members would be constructed
    // before HOME is changed and could settle on the wrong folder.
    std::unique_ptr<UserDefaults> currentStore;
    std::unique_ptr<UserDefaults> formerStore;
    UserDefaults& current() { return *currentStore; }
    UserDefaults& former() { return *formerStore; }
};

TEST_F(VelmoraBrandMigrationTest, CopiesOnlyTheTenKeysTheCurrentStoreLacksKeepingTheirTypes) {
    // Set in both stores: the current value must win over the former "en-US".
    current().set(JsonValue("de-DE"), "dictationLanguage");
    former().set(JsonValue("en-US"), "dictationLanguage");
    former().set(std::vector<std::string>{"Velmora", "Kubernetes"}, "customVocabulary");
    former().set(JsonValue(true), "toggleGlobalHotKeyEnabled");
    former().set(JsonValue(int64_t{3}), "hotKeyBehavior");
    former().set(JsonValue("secret"), "someOtherKey");

    VelmoraBrandMigration::migratePreferencesIfNeeded(current(), std::nullopt, "com.tessival.app", true);

    EXPECT_EQ(current().string("dictationLanguage"), "de-DE");
    EXPECT_EQ(current().object("customVocabulary"), JsonValue(JsonValue::Array{"Velmora", "Kubernetes"}));
    EXPECT_EQ(current().object("toggleGlobalHotKeyEnabled"), JsonValue(true));
    ASSERT_TRUE(current().object("hotKeyBehavior"));
    EXPECT_EQ(current().object("hotKeyBehavior"), former().object("hotKeyBehavior"));
    // Written out as text, the value must still be the whole number 3 and not 3.0 or true.
    EXPECT_EQ(platform::foundation::writeJson(*current().object("hotKeyBehavior")), "3");
    EXPECT_FALSE(current().object("someOtherKey"));
    // This mark in the current store is what turns the second call below into a no-op.
    EXPECT_EQ(current().object("velmoraDidMigrateLegacyPreferencesV1"), JsonValue(true));

    // Done once: a later change of the former settings is not carried over.
    former().set(JsonValue("fr-FR"), "pushToTalkGlobalHotKeyTrigger");
    VelmoraBrandMigration::migratePreferencesIfNeeded(current(), std::nullopt, "com.tessival.app", true);
    EXPECT_FALSE(current().object("pushToTalkGlobalHotKeyTrigger"));
}

TEST_F(VelmoraBrandMigrationTest, WaitsWhileTheFormerProductIsInstalledOrHasNoSettings) {
    former().set(JsonValue("en-US"), "dictationLanguage");
    formerProductInstalled->store(true);
    VelmoraBrandMigration::migratePreferencesIfNeeded(current(), std::nullopt, "com.tessival.app", true);
    EXPECT_FALSE(current().object("dictationLanguage"));
    // While waiting, the mark must stay unset. If it were set here, the settings would never be
    // carried over once the former product is gone.
    EXPECT_FALSE(current().object("velmoraDidMigrateLegacyPreferencesV1"));

    formerProductInstalled->store(false);
    // A former store without settings leaves no mark either, so the next call can still migrate
    // from the store that has some.
    VelmoraBrandMigration::migratePreferencesIfNeeded(current(), std::nullopt, "com.missing.app", true);
    EXPECT_FALSE(current().object("velmoraDidMigrateLegacyPreferencesV1"));

    VelmoraBrandMigration::migratePreferencesIfNeeded(current(), std::nullopt, "com.tessival.app", true);
    EXPECT_EQ(current().string("dictationLanguage"), "en-US");
}

TEST_F(VelmoraBrandMigrationTest, TheDesktopEntryOfTheFormerProductCountsAsInstalled) {
    // From here on the answer comes from the files on disk and no longer from the fixture's flag.
    VelmoraBrandMigration::setLegacyApplicationProbe(LegacyApplicationProbe::system());
    EXPECT_FALSE(VelmoraBrandMigration::legacyApplicationIsInstalled());
    fs::create_directories(dataHome() / "applications");
    putFile(dataHome() / "applications/com.tessival.app.desktop", "[Desktop Entry]\n");
    EXPECT_TRUE(VelmoraBrandMigration::legacyApplicationIsInstalled());
    // An installed product counts as able to run even though no process of it exists.
    EXPECT_TRUE(VelmoraBrandMigration::legacyApplicationCanRun());
}

// Becomes `user` for good; only root may.
bool becomeUser(uid_t user) {
    // The order matters: groups first, user last, because a process that has given up root may no
    // longer change its groups. Setting the real, effective and saved ids together leaves no way
    // back.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0;
}

// A new login session for the calling process, as a login does; only with
// the right to set its login user.
bool startLoginSession() {
    const int fd = ::open("/proc/self/loginuid", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel gives a process a new session when its login user is written, and children forked
    // later inherit it.
    const std::string uid = std::to_string(::getuid());
    // A refusal can come at the write even though the open succeeded, so the result of both is
    // checked.
    const bool written = ::write(fd, uid.data(), uid.size()) == static_cast<ssize_t>(uid.size());
    ::close(fd);
    return written;
}

// A child of the test that runs `body` and ends with what it returns.
pid_t forkRunning(const std::function<int()>& body) {
    const pid_t child = ::fork();
    // The child must leave through _exit: returning would let it carry on with the rest of the
    // test, and a normal exit would run handlers and flush output buffers copied from the parent.
    if (child == 0) ::_exit(body());
    return child;
}

// Only this user's own former application keeps the history and settings
// waiting; whatever another user names a process tells nothing about it.
// The question is asked by an unprivileged user and every process named as
// the former product belongs to one: no other test, run by root meanwhile,
// ever sees one of its own.
TEST_F(VelmoraBrandMigrationTest, OnlyTheUsersOwnFormerApplicationOfTheSessionCountsAsRunning) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes as other users";
    constexpr uid_t asker = 65534;
    constexpr uid_t otherUser = 65533;
    VelmoraBrandMigration::setLegacyApplicationProbe(LegacyApplicationProbe::system());

    struct Case {
        const char* name;
        uid_t owner;
        // The asker and the process are first put in one known login
        // session (it stands for the desktop's); the process may then
        // leave it for one of its own.
        bool inKnownSession;
        bool sessionOfItsOwn;
        // Expected answer for both questions: whether the former application is running and
        // whether it can run.
        bool counts;
    };
    // Without a known session the owner alone decides. Within one, the process must belong to the
    // asker and be in the asker's session too. The cases that need a session come last, since the
    // session entered for them stays with the test process.
    const Case cases[] = {
        {"another user's process", otherUser, false, false, false},
        {"the user's own process", asker, false, false, true},
        {"another user's process of the same session", otherUser, true, false, false},
        {"the user's own process of the same session", asker, true, false, true},
        {"the user's own process of another session", asker, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This changes the test process itself, so that the two children forked below both inherit
        // the same session.
        if (c.inKnownSession && !startLoginSession()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": this process may not start a login session\n";
            continue;
        }
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t former = forkRunning([&] {
            ::close(ready[0]);
            // Has to come before becomeUser, which gives up the right to set a login user.
            if (c.sessionOfItsOwn && !startLoginSession()) return 1;
            if (!becomeUser(c.owner)) return 1;
            ::prctl(PR_SET_NAME, "tessival", 0, 0, 0);
            // Sent after the process has its new user and name, so the parent can't ask before
            // there is something to find.
            char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            ::pause();
            return 0;
        });
        ASSERT_GT(former, 0);
        ::close(ready[1]);
        char byte = 0;
        // If the child gave up early, the read returns 0 instead of blocking, because the parent
        // has already closed its own write end.
        const bool standing = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);

        // Stays -1 if the asking child can't be forked or doesn't end normally, and so matches
        // neither expected answer.
        int answer = -1;
        if (standing) {
            // Bit 0: running; bit 1: can run; 8: could not become the asker.
            const pid_t asking = forkRunning([] {
                if (!becomeUser(asker)) return 8;
                return (LegacyApplicationProbe::system().isRunning() ? 1 : 0) |
                       (VelmoraBrandMigration::legacyApplicationCanRun() ? 2 : 0);
            });
            int status = 0;
            if (asking > 0 && ::waitpid(asking, &status, 0) == asking && WIFEXITED(status)) {
                answer = WEXITSTATUS(status);
            }
        }
        ::kill(former, SIGKILL);
        ::waitpid(former, nullptr, 0);
        // Checked after the former process is killed and reaped, so a failure here leaves no
        // process behind.
        ASSERT_TRUE(standing);
        // 3 is both bits together, 1 for running and 2 for can run. 0 also rules out that the
        // product counts as installed.
        EXPECT_EQ(answer, c.counts ? 3 : 0);
    }
}

class DirectoryMigrationTest : public SessionHomeTest {
protected:
    fs::path former = home / "data/Tessival/Sessions";
    fs::path current = home / "data/Velmora/Sessions";
    // The lock lies beside the Sessions folder and not in it, so taking it doesn't create the
    // folder whose absence allows the move.
    fs::path lockFile = home / "data/Velmora/.velmora-brand-migration.lock";

    void SetUp() override {
        SessionHomeTest::SetUp();
        // Just the former folder is made. Even the parent of the current one is missing, so a test
        // can see whether the code under test has created it.
        fs::create_directories(former / "A");
        putFile(former / "A/metadata.json", "{}");
    }
};

TEST_F(DirectoryMigrationTest, MovesTheFormerFolderWhenTheCurrentOneIsMissing) {
    EXPECT_EQ(VelmoraBrandMigration::migrateDirectoryIfNeeded(former, current, true), current);
    EXPECT_TRUE(fs::exists(current / "A/metadata.json"));
    EXPECT_FALSE(fs::exists(former));
    EXPECT_TRUE(fs::exists(lockFile)); // kept for the next mover
    // Lock file and new parent folder are open to their owner alone: 0600 and 0700.
    EXPECT_EQ(fs::status(lockFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(current.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(DirectoryMigrationTest, NeverReplacesOrMergesIntoACurrentFolder) {
    // Empty: the exclusive move fails and the former folder is used in place.
    fs::create_directories(current);
    EXPECT_EQ(VelmoraBrandMigration::migrateDirectoryIfNeeded(former, current, true), former);
    EXPECT_TRUE(fs::exists(former / "A/metadata.json"));
    EXPECT_TRUE(fs::is_empty(current));

    // With content: the current folder, nothing moved.
    fs::create_directories(current / "B");
    // A current folder with content is used at once, even though the former one still holds
    // sessions of its own.
    EXPECT_EQ(VelmoraBrandMigration::migrateDirectoryIfNeeded(former, current, true), current);
    EXPECT_TRUE(fs::exists(former / "A/metadata.json"));
    EXPECT_FALSE(fs::exists(current / "A"));
}

TEST_F(DirectoryMigrationTest, DoesNothingForTheSamePathOrWhileTheFormerProductIsInstalled) {
    // The second path is another spelling of the first. It is recognised as the same folder and
    // returned as passed in, and no lock file is created for it.
    EXPECT_EQ(VelmoraBrandMigration::migrateDirectoryIfNeeded(former, former / "." / "", true), former / "." / "");
    EXPECT_FALSE(fs::exists(former.parent_path() / ".velmora-brand-migration.lock"));

    formerProductInstalled->store(true);
    // While the move is put off, the answer is the current path although nothing exists there yet.
    EXPECT_EQ(VelmoraBrandMigration::migrateDirectoryIfNeeded(former, current, true), current);
    EXPECT_TRUE(fs::exists(former / "A"));
    EXPECT_FALSE(fs::exists(current.parent_path()));

    // Without deferral the move goes ahead.
    EXPECT_EQ(VelmoraBrandMigration::migrateDirectoryIfNeeded(former, current, false), current);
    EXPECT_TRUE(fs::exists(current / "A"));
}

TEST_F(DirectoryMigrationTest, GivesUpWaitingForAStuckPeerAndUsesTheFormerFolderInPlace) {
    // The peer opens the lock file before any migration has run, so its folder must be made by
    // hand.
    fs::create_directories(lockFile.parent_path());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The lock must be held by another process: locks taken with lockf belong to the process, so
    // one held by the test itself would not stop it.
    pid_t peer = ::fork();
    if (peer == 0) {
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
        ::lockf(fd, F_LOCK, 0);
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // The peer writes its byte after taking the lock. Without this wait the migration could get
    // the lock first and move the folder.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    const auto start = std::chrono::steady_clock::now();
    const fs::path chosen =
        VelmoraBrandMigration::migrateDirectoryIfNeeded(former, current, true, std::chrono::milliseconds(300));
    const auto waited = std::chrono::steady_clock::now() - start;
    ::kill(peer, SIGKILL);
    ::waitpid(peer, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    EXPECT_EQ(chosen, former);
    EXPECT_TRUE(fs::exists(former / "A"));
    // Just a lower bound is checked, since a busy machine may take longer than the 300
    // milliseconds.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
}

TEST_F(DirectoryMigrationTest, TwoRacingProcessesMoveTheFolderOnce) {
    // Both start together; whichever comes second must find the folder
    // already in place and neither may nest one move inside the other.
    int go[2];
    // The pipe is a starting gate: both children block on reading it, and nothing is ever written.
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> racers;
    for (int i = 0; i < 2; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            // The read ends when the last write end is closed, which is why the child has just
            // closed its own copy; otherwise it would wait on itself.
            char byte;
            (void)!::read(go[0], &byte, 1);
            // The result travels back as an exit code, because an expectation that fails in a
            // forked child would not reach the parent's test result.
            const fs::path chosen = VelmoraBrandMigration::migrateDirectoryIfNeeded(former, current, true);
            ::_exit(chosen == current ? 0 : 1);
        }
        racers.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]); // end of file releases both at once
    for (pid_t pid : racers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Both must report the current folder: the one that moved it and the one that found the
        // move already done.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_FALSE(fs::exists(former));
    EXPECT_TRUE(fs::exists(current / "A/metadata.json"));
    // This would exist if the second process had moved the former folder into the current one.
    EXPECT_FALSE(fs::exists(current / "Sessions"));
}

TEST_F(VelmoraBrandMigrationTest, MovesAFormerModelFolderWithTheFormerMarkerIntoPlace) {
    using namespace velmora::ipc;
    const fs::path formerModel = dataHome() / "Tessival/Models/parakeet-tdt-0.6b-v3";
    const fs::path currentModel = dataHome() / "Velmora/Models/parakeet-tdt-0.6b-v3";
    const ParakeetModelReadyMarker marker{
        ParakeetModelVariant::v3Int8, "0.18.3", std::string(modelRepositoryRevision(ParakeetModelVariant::v3Int8)),
        std::string(artifactManifestID(ParakeetModelVariant::v3Int8)), Date{700000000}};
    // Makes sure that the marker fits the contract before the rest relies on it; with any other
    // marker the folder might be passed over for that reason alone.
    ASSERT_TRUE(marker.matchesRuntimeContract());
    ParakeetIPCJSON::writeAtomically(marker, formerModel / ".tessival-parakeet-v3-int8-ready.json");

    // A partial download in the current place: the former folder is used where it is.
    fs::create_directories(currentModel);
    putFile(currentModel / "part", "x");
    EXPECT_EQ(VelmoraBrandMigration::migrateDefaultModelStorageIfNeeded(true), formerModel);

    // The whole folder is removed, not just the partial file, so that nothing stands in the way of
    // the move.
    fs::remove_all(currentModel);
    EXPECT_EQ(VelmoraBrandMigration::migrateDefaultModelStorageIfNeeded(true), currentModel);
    // The folder moves as it is: the marker keeps its former name in the new place.
    EXPECT_TRUE(fs::exists(currentModel / ".tessival-parakeet-v3-int8-ready.json"));
    EXPECT_FALSE(fs::exists(formerModel));
}

} // namespace
} // namespace velmora::testing
