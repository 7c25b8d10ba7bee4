#pragma once

#include "Velmora/Domain/RecoveryItem.h"
#include "Velmora/Domain/SessionMetadata.h"
#include "Velmora/Sessions/ApplicationInstanceLock.h"
#include "platform/foundation/FileContents.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct SessionStoreConstants {
    static constexpr double deletionAge = 604800;
    static constexpr double audioAge = 86400;
    static constexpr int64_t audioCap = 1073741824;
    static constexpr int64_t freeSpaceReserve = 268435456;
    static constexpr int64_t freeSpaceShareDivisor = 4;
    // Far above what a record or a transcript of the longest recording
    // holds; anything larger is no file this store wrote.
    static constexpr std::size_t maximumRecordBytes = std::size_t{16} << 20;
    static constexpr std::size_t maximumTranscriptBytes = std::size_t{8} << 20;
    // Set aside in the folder of a session in progress, for its records and
    // transcripts once its volume is full.
    static constexpr int64_t recordReserveBytes = int64_t{1} << 20;
};

// What the history lists: the shown sessions newest first, those of them
// that are neither delivered nor cancelled, and the bytes of recordings
// below the roots. The lists are shared, never copied: a listing that finds
// nothing changed answers the very lists it answered before.
struct SessionLists {
    std::shared_ptr<const std::vector<RecoveryItem>> all;
    std::shared_ptr<const std::vector<RecoveryItem>> recovery;
    int64_t audioBytes = 0;
    // False when the pacing ended the listing early: nothing to show then.
    bool complete = true;
};

// The dictation history on disk: one folder per session below the own root
// (and, read-only while the former product can run, below the former
// product's root), holding "metadata.json", the recording and the
// transcripts. Folders are created 0700 and files 0600. No lock and no
// thread of its own: its single owner calls it from one thread.
//
// The store keeps an index of what it has read, by folder: a record is read
// again only when its file's identity, size or times have changed (or were
// too recent to tell a later change from), and the store's own writes and
// deletions keep the index current. Finding one session's folder asks only
// the index and the folders named by its id; a listing of the whole history
// looks at every folder but reads only what changed.
class SessionStore {
public:
    // Bytes of the volume holding a folder that a new recording may use;
    // nothing when the volume cannot be asked.
    using VolumeCapacityProvider = std::function<std::optional<int64_t>(const std::filesystem::path&)>;
    // Asked by long work (listings, the repair, retention) between two
    // folders, on the store's own thread: the owner may run other store
    // work inside it; false ends the long work early.
    using Pacing = std::function<bool()>;
    // How fresh a figure must be: `asKnown` answers from the index without
    // looking at the folders again, for work that must not wait on a large
    // history.
    enum class Knowledge { refreshed, asKnown };

    // Default roots "Velmora/Sessions" and "Tessival/Sessions" below the
    // application-support folder, the former one moved into place first;
    // mutations under the former root wait until the former product is gone.
    // Throws platform::foundation::StandardDirectoryError when the user has
    // no home folder.
    SessionStore();
    // Both roots as given; the former root is never deferred.
    SessionStore(std::filesystem::path rootURL, std::optional<std::filesystem::path> legacyRootURL,
                 VolumeCapacityProvider volumeCapacity = {});
    SessionStore(SessionStore&&) noexcept;
    SessionStore& operator=(SessionStore&&) noexcept;
    ~SessionStore();

    // "Velmora/Sessions" in the user's application-support folder, where
    // the store made without arguments keeps the history. Throws
    // platform::foundation::StandardDirectoryError when there is no home.
    static std::filesystem::path defaultRootURL();

    const std::filesystem::path& rootURL() const { return rootURL_; }
    const std::optional<std::filesystem::path>& legacyRootURL() const { return legacyRootURL_; }
    void setPacing(Pacing pacing);
    // From now on a write is in place once renamed, without waiting for the
    // drive to make it durable; a flush already waited for is let go. For the
    // last saves of a quit, which must not hold the process on a slow drive.
    // Safe to call from any thread while the store works on another.
    void stopWaitingForFlushes() const;

    // Creates the own root and moves UUID-named session folders of a
    // readable former root into it. Throws the folder creation's error.
    void prepare();
    std::filesystem::path directoryURL(const platform::foundation::Uuid& id) const;
    // Makes the folder of a new session, `<root>/<UUID>`, private to the
    // user; the root must exist. Throws PosixError (EEXIST for a folder
    // already there). The folder holds a hidden reserve of
    // recordReserveBytes where the drive allocates it in one call and has
    // room for it (a drive that cannot allocate gets none): a write that
    // finds the volume full (a recording that filled it, another program)
    // gets that room, so the session's record and transcripts are still
    // written; the reserve goes with the session's first record in a
    // finished phase. The repair at launch passes over the sessions made
    // here.
    std::filesystem::path createSessionDirectory(const platform::foundation::Uuid& id) const;
    // Throws SessionStoreError (missing folder, former product present) or
    // the write's error. `deferred`: the record is in place for every reader
    // at once, and made durable by the next save of the session.
    void save(const SessionMetadata& metadata, const std::filesystem::path& directory,
              platform::foundation::FileFlush flush = platform::foundation::FileFlush::durable) const;
    void saveTranscript(std::string_view text, std::string_view name,
                        const platform::foundation::Uuid& sessionID) const;
    std::filesystem::path finalizeAudio(const platform::foundation::Uuid& sessionID) const;
    // Takes a recording kept outside the history (a start whose folder the
    // drive did not make in time, or that failed, or a copy of one whose
    // writer the drive kept waiting) into it as the session of `record`: its
    // folder (one the late start made, or the recorder wrote part of the
    // recording into, is used), the audio as "audio.caf", durable, in place
    // of any part the folder holds, and then the record. The kept file, and
    // the record kept beside it (keptRecordFile), go once the history holds
    // them. Throws the first write's error, leaving the kept file.
    void adoptKeptRecording(const std::filesystem::path& kept, SessionMetadata record);
    // Takes up every recording kept in `folders` (`<UUID>.caf`, as this
    // program and its earlier releases keep them): with the record kept
    // beside it, or else as a recoverable session named by the file and
    // dated by it, whose error message is `recoverableMessage`. A file that
    // cannot be taken stays where it is. A record kept there alone is the
    // last record of its session, whose recording the history holds: it
    // takes the place of the session's own (one that never got its
    // recording's file goes). Answers the recording files taken.
    std::vector<std::filesystem::path> takeUpKeptRecordings(const std::vector<std::filesystem::path>& folders,
                                                            const std::string& recoverableMessage);
    // Where a kept recording's record waits beside it.
    static std::filesystem::path keptRecordFile(const std::filesystem::path& kept);
    SessionLists lists() const;
    std::vector<RecoveryItem> allSessionItems() const;
    std::vector<RecoveryItem> recoveryItems() const;
    void deleteDirectory(const std::filesystem::path& directory) const;
    void deleteAllCopies(const platform::foundation::Uuid& sessionID) const;
    void deleteAllSessions() const;

    // The repair at launch. It deletes folders another instance could still
    // be writing, so it runs only for the holder of the instance lock, and
    // it passes over every session whose recording another process still
    // holds (RecordingLock), holding the lock of each folder it repairs.
    void reconcileInterruptedSessions(const ApplicationInstanceLock& instanceLock) const;

    void prune(platform::foundation::Date now) const;
    // With `asKnown` the records of the sessions whose recordings go are
    // rewritten later, by completeDeferredRecordUpdates().
    void reclaimDeliveredAudioForNewRecording(Knowledge knowledge = Knowledge::refreshed) const;
    void completeDeferredRecordUpdates() const;
    int64_t availableAudioBytes(Knowledge knowledge = Knowledge::refreshed) const;
    // The free space of the own root's volume that the budget starts from;
    // nothing when the volume cannot be asked.
    std::optional<int64_t> availableVolumeBytes() const;
    int64_t currentAudioBytes(Knowledge knowledge = Knowledge::refreshed) const;

    // The record as the store writes it: pretty printed, sorted keys,
    // ISO-8601 dates in UTC.
    static std::string encode(const SessionMetadata& metadata);
    // Throws platform::foundation::JsonDecodingError.
    static SessionMetadata decode(std::string_view json);
    // The record of the session in `directory`, read only as a regular file
    // of at most maximumRecordBytes, so that whatever else stands under its
    // name (a FIFO, a link to a device) neither blocks nor fills the memory.
    // Throws PosixError (see readRegularFileContents) or the decoding error.
    static SessionMetadata readRecord(const std::filesystem::path& directory);

private:
    struct Index;
    struct Entry;

    std::vector<std::filesystem::path> readableRoots() const;
    bool canAccessLegacyRoot() const;
    void ensureCanMutate(const std::filesystem::path& url) const;
    bool passesLegacyCheck(const std::filesystem::path& url) const;
    void migrateUniqueLegacySessionDirectoriesIfPossible() const;
    bool pace() const;
    // Flushes `descriptor` as fsync does, on a thread of its own, offering
    // the pacing its pauses meanwhile: what cannot wait is never held up by
    // a slow drive's flush.
    int flushWhilePacing(int descriptor) const;
    // Looks at every folder of the readable roots; false when the pacing
    // ended it early.
    bool refreshIndex() const;
    // Every decoded copy of the readable roots, newest first.
    std::vector<Entry*> allStoredSessions() const;
    std::vector<RecoveryItem> allPhysicalSessionItems() const;
    Entry* selectedStoredSession(const platform::foundation::Uuid& id) const;
    std::optional<SessionMetadata> fullRecord(Entry& entry) const;
    void reconcileOrphanedSessionDirectories() const;
    // Puts in place the newest whole record that a write ended by the
    // process's end left as a temporary file, and removes the temporaries.
    void completeInterruptedWrites(const std::filesystem::path& folder, const platform::foundation::Uuid& id) const;
    void deleteQuietly(const std::filesystem::path& directory) const;
    // The record of a session kept alone for it, saved in its folder.
    void takeUpKeptRecord(SessionMetadata record);
    int64_t removeAudioFiles(Entry& entry, bool deferRecordUpdate = false) const;
    void enforceMaximumStorage() const;
    // The paths of the sessions whose recordings may go, oldest first.
    std::vector<std::string> audioReclaimCandidates(Knowledge knowledge) const;

    std::filesystem::path rootURL_;
    std::optional<std::filesystem::path> legacyRootURL_;
    bool defersLegacyMutationsWhileLegacyApplicationCanRun_ = false;
    VolumeCapacityProvider volumeCapacity_;
    std::unique_ptr<Index> index_;
};

} // namespace velmora
