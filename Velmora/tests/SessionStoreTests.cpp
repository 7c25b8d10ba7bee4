#include "SessionTestSupport.h"

#include "Velmora/Sessions/SessionStoreError.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TestFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <thread>

namespace velmora::testing {
namespace {

fs::perms modeOf(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::all;
}

// The store as the application makes it: default roots below the temporary
// HOME, the former product's root deferred to its absence.
class SessionStoreTest : public SessionHomeTest {
protected:
    SessionStore makeStore() {
        SessionStore store;
        store.prepare();
        return store;
    }
};

TEST_F(SessionStoreTest, DefaultRootsLieBelowTheDataFolderAndTheFormerHistoryMovesIntoPlace) {
    const SessionMetadata former = record(DictationPhase::delivered);
    putSession(formerRoot(), former);
    putFile(formerRoot() / former.id.uuidString() / "transcript-final.txt", "Hallo");

    SessionStore store = makeStore();
    EXPECT_EQ(store.rootURL(), ownRoot());
    EXPECT_EQ(store.legacyRootURL(), formerRoot());
    EXPECT_FALSE(fs::exists(formerRoot()));
    EXPECT_EQ(store.directoryURL(former.id), ownRoot() / former.id.uuidString());
}

TEST_F(SessionStoreTest, PrepareMovesOnlyUuidFoldersAndNothingWhileTheFormerProductIsInstalled) {
    fs::create_directories(ownRoot());
    const SessionMetadata moved = record(DictationPhase::delivered, 700000000);
    const SessionMetadata named = record(DictationPhase::delivered, 700000001);
    const SessionMetadata clash = record(DictationPhase::delivered, 700000002);
    putSession(formerRoot(), moved);
    putSession(formerRoot(), named, "Not a UUID");
    putSession(formerRoot(), clash);
    fs::create_directories(ownRoot() / clash.id.uuidString()); // created meanwhile: never replaced

    formerProductInstalled->store(true);
    SessionStore store = makeStore();
    EXPECT_TRUE(fs::exists(formerRoot() / moved.id.uuidString()));

    formerProductInstalled->store(false);
    store.prepare();
    EXPECT_TRUE(fs::exists(ownRoot() / moved.id.uuidString() / "metadata.json"));
    EXPECT_FALSE(fs::exists(formerRoot() / moved.id.uuidString()));
    EXPECT_TRUE(fs::exists(formerRoot() / "Not a UUID/metadata.json"));
    EXPECT_TRUE(fs::exists(formerRoot() / clash.id.uuidString() / "metadata.json"));
    EXPECT_TRUE(fs::is_empty(ownRoot() / clash.id.uuidString()));
}

TEST_F(SessionStoreTest, ChoosesBetweenTwoCopiesAndLeavesTheFormerRootAloneWhileTheFormerProductIsInstalled) {
    SessionStore store = makeStore();
    fs::create_directories(formerRoot());
    SessionMetadata own = record(DictationPhase::delivered, 700000000);
    own.finalTranscript = "eigene Kopie";
    SessionMetadata former = own;
    former.finalTranscript = "alte Kopie";
    const fs::path ownFolder = putSession(ownRoot(), own, "own-copy");
    const fs::path formerFolder = putSession(formerRoot(), former, "former-copy");

    // Equal updates: the own root wins, listed once.
    auto items = store.allSessionItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].metadata.finalTranscript, "eigene Kopie");
    EXPECT_EQ(store.directoryURL(own.id), ownFolder);

    // A later update in the former root wins while that root is readable.
    former.updatedAt = Date{700000100};
    putFile(formerFolder / "metadata.json", SessionStore::encode(former));
    EXPECT_EQ(store.directoryURL(own.id), formerFolder);
    EXPECT_EQ(store.allSessionItems().at(0).metadata.finalTranscript, "alte Kopie");

    formerProductInstalled->store(true);
    EXPECT_EQ(store.directoryURL(own.id), ownFolder);
    EXPECT_EQ(store.allSessionItems().size(), 1u);
    const std::string before = platform::testing::readFile(formerFolder / "metadata.json");
    try {
        store.save(former, formerFolder);
        FAIL() << "the former root must stay untouched";
    } catch (const SessionStoreError& error) {
        EXPECT_EQ(error.errorCase(), SessionStoreError::Case::legacyApplicationRunning);
        EXPECT_STREQ(error.what(), "Die vorherige App-Version muss zuerst vollständig entfernt werden. Der alte "
                                   "Verlauf bleibt unverändert.");
    }
    EXPECT_THROW(store.deleteDirectory(formerFolder), SessionStoreError);
    store.deleteAllSessions();
    EXPECT_EQ(platform::testing::readFile(formerFolder / "metadata.json"), before);
}

TEST_F(SessionStoreTest, ListsShownSessionsNewestFirstAndDeletesHiddenCopiesToo) {
    SessionStore store = makeStore();
    SessionMetadata withText = record(DictationPhase::delivered, 700000001);
    withText.rawTranscript = "Text";
    SessionMetadata blank = record(DictationPhase::delivered, 700000003);
    blank.finalTranscript = " \n";
    SessionMetadata withPartial = record(DictationPhase::cancelled, 700000002);
    SessionMetadata interrupted = record(DictationPhase::recording, 700000000);
    putSession(ownRoot(), withText);
    const fs::path blankFolder = putSession(ownRoot(), blank);
    putFile(putSession(ownRoot(), withPartial) / "audio.partial.caf", "x");
    putSession(ownRoot(), interrupted);
    putFile(ownRoot() / "stray-file", "{}");

    std::vector<Uuid> ids;
    for (const RecoveryItem& item : store.allSessionItems()) ids.push_back(item.id());
    EXPECT_EQ(ids, (std::vector<Uuid>{withPartial.id, withText.id, interrupted.id}));
    ASSERT_EQ(store.recoveryItems().size(), 1u);
    EXPECT_EQ(store.recoveryItems()[0].id(), interrupted.id);

    // Hidden, yet still found and removed.
    EXPECT_EQ(store.directoryURL(blank.id), blankFolder);
    store.deleteAllCopies(blank.id);
    EXPECT_FALSE(fs::exists(blankFolder));

    fs::create_directories(formerRoot());
    putSession(formerRoot(), withText);
    store.deleteAllSessions();
    EXPECT_TRUE(fs::is_directory(ownRoot()));
    EXPECT_TRUE(fs::is_empty(ownRoot()));
    EXPECT_FALSE(fs::exists(formerRoot()));
}

// The store reads a record again only when its file changed: whatever the
// history holds, finding one session's folder or saving its record reads
// about that session alone, a listing of an unchanged history reads no
// record, and one changed behind the store's back is read and listed anew.
TEST_F(SessionStoreTest, ARecordIsReadAgainOnlyWhenItsFileChanged) {
    SessionStore store = makeStore();
    constexpr int sessions = 400;
    const std::string sentence(1500, 'w');
    std::vector<SessionMetadata> stored;
    for (int index = 0; index < sessions; ++index) {
        SessionMetadata metadata = record(DictationPhase::delivered, 700000000 + index);
        metadata.finalTranscript = sentence;
        putSession(ownRoot(), metadata);
        stored.push_back(metadata);
    }
    const std::size_t recordBytes = SessionStore::encode(stored.front()).size();
    // Files written within a clock tick of a look cannot be told from a
    // later change of the same size; these are older than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(store.allSessionItems().size(), static_cast<std::size_t>(sessions));

    SessionMetadata& changed = stored[sessions / 2];
    const auto transcriptListed = [&](const SessionMetadata& session) {
        for (const RecoveryItem& item : store.allSessionItems())
            if (item.id() == session.id) return item.metadata.finalTranscript;
        return std::optional<std::string>();
    };
    const auto listedTranscript = [&] { return transcriptListed(changed); };
    // Another hand writes the record of `session` anew, in place or as a
    // new file put over it, and sets its modification time back to what it
    // was: only the file's other times, size or identity tell the change.
    enum class Rewrite { inPlace, asNewFile };
    const auto rewriteWithTimeSetBack = [&](SessionMetadata& session, std::size_t transcriptBytes, char letter,
                                            Rewrite rewrite) {
        const fs::path file = ownRoot() / session.id.uuidString() / "metadata.json";
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        session.finalTranscript = std::string(transcriptBytes, letter);
        const fs::path written = rewrite == Rewrite::inPlace ? file : file.parent_path() / "metadata.json.new";
        putFile(written, SessionStore::encode(session));
        const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, written.c_str(), times, 0), 0);
        if (rewrite == Rewrite::asNewFile) fs::rename(written, file);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        ASSERT_EQ(after.st_ino == before.st_ino, rewrite == Rewrite::inPlace);
        ASSERT_EQ(after.st_size == before.st_size, transcriptBytes == sentence.size());
    };
    // Sessions of their own, each last read when its record was older than
    // a clock tick, so that only the record's key says whether it changed.
    SessionMetadata& sameSize = stored[sessions / 4];
    SessionMetadata& otherSize = stored[sessions / 4 + 1];
    SessionMetadata& newFile = stored[sessions / 4 + 2];
    const SessionMetadata removed = stored[sessions / 4 + 3];
    struct Case {
        const char* name;
        std::function<void()> action;
        std::size_t mostRecordsRead;
    };
    const Case cases[] = {
        {"a listing of the unchanged history", [&] { store.allSessionItems(); }, 0},
        {"one session's folder",
         [&] { EXPECT_EQ(store.directoryURL(stored[7].id), ownRoot() / stored[7].id.uuidString()); }, 0},
        {"the recordings' size", [&] { EXPECT_EQ(store.currentAudioBytes(), 0); }, 0},
        {"a save and a listing",
         [&] {
             changed.finalTranscript = std::string(1500, 'x');
             store.save(changed, store.directoryURL(changed.id));
             EXPECT_EQ(listedTranscript(), changed.finalTranscript);
         },
         2},
        {"a record rewritten in place by another hand",
         [&] {
             changed.finalTranscript = std::string(1500, 'y');
             putFile(ownRoot() / changed.id.uuidString() / "metadata.json", SessionStore::encode(changed));
             EXPECT_EQ(listedTranscript(), changed.finalTranscript);
         },
         2},
        // A record changed within a clock tick of a look is read again at
        // every look until it is older: the rows below count those of the
        // rows before them too.
        {"a record rewritten in place at its size, its modification time set back",
         [&] {
             rewriteWithTimeSetBack(sameSize, sentence.size(), 'y', Rewrite::inPlace);
             EXPECT_EQ(transcriptListed(sameSize), sameSize.finalTranscript);
         },
         2},
        {"a record rewritten in place at another size, its modification time set back",
         [&] {
             rewriteWithTimeSetBack(otherSize, sentence.size() - 100, 'y', Rewrite::inPlace);
             EXPECT_EQ(transcriptListed(otherSize), otherSize.finalTranscript);
         },
         3},
        {"a record replaced by another file of its size, its modification time set back",
         [&] {
             rewriteWithTimeSetBack(newFile, sentence.size(), 'y', Rewrite::asNewFile);
             EXPECT_EQ(transcriptListed(newFile), newFile.finalTranscript);
         },
         4},
        {"a removed folder",
         [&] {
             fs::remove_all(ownRoot() / removed.id.uuidString());
             const auto items = store.allSessionItems();
             EXPECT_EQ(items.size(), static_cast<std::size_t>(sessions - 1));
             EXPECT_TRUE(std::none_of(items.begin(), items.end(),
                                      [&](const RecoveryItem& item) { return item.id() == removed.id; }));
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = platform::testing::bytesReadSoFar();
        ASSERT_TRUE(before);
        c.action();
        const std::size_t read = *platform::testing::bytesReadSoFar() - *before;
        EXPECT_LT(read, (c.mostRecordsRead + 1) * recordBytes) << read << " bytes read";
    }
}

TEST_F(SessionStoreTest, SavingWritesSortedPrettyJsonWithUtcDatesAndStampsFinishedSessions) {
    SessionStore store = makeStore();
    SessionMetadata cancelled = record(DictationPhase::cancelled, 700000000);
    cancelled.rawTranscript = "a/b";
    const fs::path folder = store.createSessionDirectory(cancelled.id);

    const Date before = Date::now();
    store.save(cancelled, folder);
    const std::string json = platform::testing::readFile(folder / "metadata.json");
    EXPECT_NE(json.find('\n'), std::string::npos);
    EXPECT_LT(json.find("\"createdAt\""), json.find("\"id\""));
    EXPECT_LT(json.find("\"id\""), json.find("\"phase\""));
    EXPECT_LT(json.find("\"phase\""), json.find("\"rawTranscript\""));
    EXPECT_LT(json.find("\"rawTranscript\""), json.find("\"updatedAt\""));
    EXPECT_NE(json.find("\"updatedAt\" : \"2023-03-08T20:26:40Z\""), std::string::npos) << json;
    const SessionMetadata written = readRecord(folder);
    ASSERT_TRUE(written.completedAt);
    EXPECT_GE(written.completedAt->timeIntervalSinceReferenceDate, std::floor(before.timeIntervalSinceReferenceDate));

    cancelled.completedAt = Date{700000005};
    store.save(cancelled, folder);
    EXPECT_EQ(readRecord(folder), cancelled);

    // An unfinished session gets no stamp.
    SessionMetadata recording = record(DictationPhase::recording);
    const fs::path other = store.createSessionDirectory(recording.id);
    store.save(recording, other);
    EXPECT_FALSE(readRecord(other).completedAt);
}

TEST_F(SessionStoreTest, SavingNeverCreatesAMissingSessionFolder) {
    SessionStore store = makeStore();
    const SessionMetadata metadata = record(DictationPhase::recording);
    const fs::path folder = ownRoot() / metadata.id.uuidString();
    try {
        store.save(metadata, folder);
        FAIL() << "no folder, no record";
    } catch (const SessionStoreError& error) {
        EXPECT_EQ(error.errorCase(), SessionStoreError::Case::missingSessionDirectory);
        EXPECT_EQ(error.localizedDescription(), "Der Session-Ordner " + metadata.id.uuidString() + " fehlt.");
    }
    EXPECT_THROW(store.saveTranscript("Text", "transcript-raw.txt", metadata.id), platform::foundation::PosixError);
    EXPECT_FALSE(fs::exists(folder));
}

// A session in progress keeps room for its records, which no count or list
// of the history sees, and which goes once the session has ended, whatever
// the ending: no finished session carries it.
TEST_F(SessionStoreTest, ASessionInProgressKeepsRoomForItsRecordsUntilItEnds) {
    SessionStore store = makeStore();
    for (const DictationPhase end :
         {DictationPhase::delivered, DictationPhase::recoverable, DictationPhase::cancelled}) {
        SCOPED_TRACE(std::string(rawValue(end)));
        SessionMetadata metadata = record(DictationPhase::recording);
        const fs::path folder = store.createSessionDirectory(metadata.id);
        const fs::path reserve = folder / ".record-reserve";
        ASSERT_TRUE(fs::is_regular_file(reserve));
        EXPECT_EQ(fs::file_size(reserve), static_cast<std::uintmax_t>(SessionStoreConstants::recordReserveBytes));
        store.save(metadata, folder);
        EXPECT_TRUE(fs::exists(reserve));
        EXPECT_EQ(store.currentAudioBytes(), 0);

        metadata.phase = end;
        store.save(metadata, folder);
        EXPECT_FALSE(fs::exists(reserve));
        fs::remove_all(folder);
    }
}

TEST_F(SessionStoreTest, FinalizingTurnsThePartialRecordingIntoTheFinalOne) {
    SessionStore store = makeStore();
    const SessionMetadata metadata = record(DictationPhase::recording);
    const fs::path folder = store.createSessionDirectory(metadata.id);
    store.save(metadata, folder);

    // Both: the partial one replaces the old final one.
    putFile(folder / "audio.partial.caf", "new");
    putFile(folder / "audio.caf", "old");
    EXPECT_EQ(store.finalizeAudio(metadata.id), folder / "audio.caf");
    EXPECT_EQ(platform::testing::readFile(folder / "audio.caf"), "new");
    EXPECT_FALSE(fs::exists(folder / "audio.partial.caf"));

    // Only the final one: returned unchanged.
    EXPECT_EQ(store.finalizeAudio(metadata.id), folder / "audio.caf");
    EXPECT_EQ(platform::testing::readFile(folder / "audio.caf"), "new");

    // Neither.
    fs::remove(folder / "audio.caf");
    try {
        store.finalizeAudio(metadata.id);
        FAIL() << "nothing to finalize";
    } catch (const SessionStoreError& error) {
        EXPECT_EQ(error.errorCase(), SessionStoreError::Case::missingAudio);
        EXPECT_EQ(error.localizedDescription(),
                  "Für Session " + metadata.id.uuidString() + " wurde kein Audio gefunden.");
    }
}

TEST_F(SessionStoreTest, FoldersAreCreated0700AndFiles0600WhateverTheUmask) {
    for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
        fs::remove_all(dataHome());
        const mode_t previous = ::umask(mask);
        SessionStore store = makeStore();
        const SessionMetadata metadata = record(DictationPhase::recording);
        const fs::path folder = store.createSessionDirectory(metadata.id);
        store.save(metadata, folder);
        store.saveTranscript("Text", "transcript-raw.txt", metadata.id);
        putFile(folder / "audio.partial.caf", "x");
        store.finalizeAudio(metadata.id);
        ::umask(previous);

        for (const fs::path& made : {dataHome() / "Velmora", ownRoot(), folder}) {
            EXPECT_EQ(modeOf(made), fs::perms::owner_all) << made << " umask " << mask;
        }
        for (const char* name : {"metadata.json", "transcript-raw.txt", "audio.caf"}) {
            EXPECT_EQ(modeOf(folder / name), fs::perms::owner_read | fs::perms::owner_write)
                << name << " umask " << mask;
        }
    }
}

// Recordings kept outside the history join it as the sessions their
// records name: one whose session the history holds in part (the folder the
// start made late, or the recorder's part of a recording whose writer the
// drive kept waiting) completes that session, the whole recording in place
// of the part and its record in place of the older one; one whose session
// the history lacks becomes a session of its own; one without a record a
// recoverable session dated by its file. A record kept alone is the last
// one of its session. Nothing stays beside the history.
TEST_F(SessionStoreTest, RecordingsKeptOutsideTheHistoryJoinItAsTheSessionsTheirRecordsName) {
    SessionStore store = makeStore();
    const fs::path kept = home / "kept";
    fs::create_directories(kept);

    SessionMetadata delivered = record(DictationPhase::delivered, 700000100);
    delivered.finalTranscript = "hello world";
    SessionMetadata begun = delivered;
    begun.phase = DictationPhase::recoverable;
    begun.updatedAt = Date{700000200};
    begun.finalTranscript.reset();
    const fs::path partFolder = putSession(ownRoot(), begun);
    writeCaf(partFolder / "audio.partial.caf", 1);
    writeCaf(kept / (delivered.id.uuidString() + ".caf"), 3);
    putFile(SessionStore::keptRecordFile(kept / (delivered.id.uuidString() + ".caf")), SessionStore::encode(delivered));

    SessionMetadata elsewhere = record(DictationPhase::recording, 700000300);
    writeCaf(kept / (elsewhere.id.uuidString() + ".caf"), 2);
    putFile(SessionStore::keptRecordFile(kept / (elsewhere.id.uuidString() + ".caf")), SessionStore::encode(elsewhere));

    const Uuid withoutRecord = Uuid::random();
    writeCaf(kept / (withoutRecord.uuidString() + ".caf"), 2);

    // A record alone: the last word on a session whose recording the history
    // holds, finished by the recorder but not yet renamed.
    SessionMetadata lastWord = record(DictationPhase::delivered, 700000400);
    lastWord.finalTranscript = "the last word";
    lastWord.audioFileName = "audio.caf";
    SessionMetadata inserting = lastWord;
    inserting.phase = DictationPhase::inserting;
    inserting.finalTranscript.reset();
    inserting.audioFileName.reset();
    const fs::path lastWordFolder = putSession(ownRoot(), inserting);
    writeCaf(lastWordFolder / "audio.partial.caf", 2);
    putFile(kept / (lastWord.id.uuidString() + ".json"), SessionStore::encode(lastWord));
    // And one of a recording held in memory whose file never came.
    putFile(kept / (Uuid::random().uuidString() + ".json"),
            SessionStore::encode(record(DictationPhase::recording, 700000500)));

    EXPECT_EQ(store.takeUpKeptRecordings({kept}, "kept for later").size(), 3u);
    EXPECT_TRUE(fs::is_empty(kept));
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(ownRoot())) folders.push_back(entry.path());
    EXPECT_EQ(folders.size(), 4u);
    const SessionMetadata lastStored = readRecord(lastWordFolder);
    EXPECT_EQ(lastStored.phase, DictationPhase::delivered);
    EXPECT_EQ(lastStored.finalTranscript, std::optional<std::string>("the last word"));
    EXPECT_TRUE(fs::exists(lastWordFolder / "audio.caf"));
    EXPECT_FALSE(fs::exists(lastWordFolder / "audio.partial.caf"));

    const SessionMetadata completed = readRecord(partFolder);
    EXPECT_EQ(completed.phase, DictationPhase::delivered);
    EXPECT_EQ(completed.finalTranscript, std::optional<std::string>("hello world"));
    EXPECT_EQ(completed.audioFileName, std::optional<std::string>("audio.caf"));
    EXPECT_FALSE(fs::exists(partFolder / "audio.partial.caf"));
    SF_INFO info{};
    SNDFILE* whole = sf_open((partFolder / "audio.caf").c_str(), SFM_READ, &info);
    ASSERT_NE(whole, nullptr);
    sf_close(whole);
    EXPECT_EQ(info.frames, 3 * 16000) << "the session holds the part, not the whole recording";

    const SessionMetadata own = readRecord(ownRoot() / elsewhere.id.uuidString());
    EXPECT_EQ(own.phase, DictationPhase::recoverable);
    EXPECT_EQ(own.errorMessage, std::optional<std::string>("kept for later"));
    const SessionMetadata dated = readRecord(ownRoot() / withoutRecord.uuidString());
    EXPECT_EQ(dated.phase, DictationPhase::recoverable);
    EXPECT_EQ(dated.audioFileName, std::optional<std::string>("audio.caf"));
}

} // namespace
} // namespace velmora::testing
