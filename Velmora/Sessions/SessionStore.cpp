#include "Velmora/Sessions/SessionStore.h"

#include "Velmora/Audio/RecordingLock.h"
#include "Velmora/Domain/CapturedAudioPolicy.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Sessions/SessionStoreError.h"
#include "Velmora/Sessions/VelmoraBrandMigration.h"
#include "platform/audio/AudioDataExtent.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/StandardDirectories.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace velmora {

namespace fs = std::filesystem;
using platform::foundation::Date;
using platform::foundation::itemExists;
using platform::foundation::Uuid;

namespace sessionindex {

// What tells that a file or folder is as it was: its identity, size and
// times. Times closer to the look than a clock tick of the file system can
// hide a later change of the same size, so such a key is not trusted.
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;

    bool operator==(const FileKey&) const = default;
};

} // namespace sessionindex

using sessionindex::FileKey;

namespace {

constexpr std::string_view metadataFileName = "metadata.json";
// Hidden, and no audio: no listing, count or judgement of the history sees it.
constexpr std::string_view recordReserveFileName = ".record-reserve";
constexpr std::array<std::string_view, 3> audioExtensions{"caf", "wav", "m4a"};
constexpr std::array<std::string_view, 4> recordingCandidates{"audio.caf", "audio.partial.caf", "audio.wav",
                                                              "audio.m4a"};

std::string standardizedPath(const fs::path& url) {
    std::string text = fs::absolute(url).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Recordings are regular files, never followed through a link: a FIFO
// under a recording's name would block whoever opens it.
bool recordingExists(const fs::path& url) {
    std::error_code error;
    return fs::symlink_status(url, error).type() == fs::file_type::regular;
}

bool isAudioFile(const fs::path& url) {
    std::string extension = url.extension().string();
    if (extension.empty()) return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return std::find(audioExtensions.begin(), audioExtensions.end(), extension) != audioExtensions.end();
}

bool isMiddlePhase(DictationPhase phase) {
    switch (phase) {
    case DictationPhase::arming:
    case DictationPhase::recording:
    case DictationPhase::captured:
    case DictationPhase::transcribing:
    case DictationPhase::transcribed:
    case DictationPhase::inserting:
        return true;
    default:
        return false;
    }
}

bool isFinishedPhase(DictationPhase phase) {
    return phase == DictationPhase::delivered || phase == DictationPhase::recoverable ||
           phase == DictationPhase::cancelled;
}

bool losesAudio(DictationPhase phase) {
    return phase == DictationPhase::delivered || phase == DictationPhase::cancelled;
}

bool hasText(const std::optional<std::string>& text) {
    return text && nonEmpty(*text);
}

std::vector<fs::directory_entry> listVisible(const fs::path& folder);

// A text file of a session folder as found: its text, or whether something
// stands under its name that could not be read (a FIFO, a device, a file
// too large, one without permission). Only regular files are read, so that
// nothing put there holds up the repair or fills the memory.
struct TextEntry {
    std::optional<std::string> text;
    bool damaged = false;
};

TextEntry readTextEntry(const fs::path& url, std::size_t maximumBytes) {
    try {
        return {platform::foundation::readRegularFileContents(url, maximumBytes), false};
    } catch (const platform::foundation::PosixError& error) {
        return {std::nullopt, error.code() != ENOENT};
    } catch (const std::exception&) {
        return {std::nullopt, true};
    }
}

std::optional<std::string> readText(const fs::path& url, std::size_t maximumBytes) {
    return readTextEntry(url, maximumBytes).text;
}

std::optional<std::string> readRecordText(const fs::path& folder) {
    return readText(folder / metadataFileName, SessionStoreConstants::maximumRecordBytes);
}

std::optional<std::string> readTranscriptText(const fs::path& url) {
    return readText(url, SessionStoreConstants::maximumTranscriptBytes);
}

// What the repair may conclude from a file under a recording's name.
enum class RecordingJudgement {
    // Nothing there, or nothing that stores bytes (a FIFO, a socket, a device).
    absent,
    // Read in full, and too short to keep.
    tooShort,
    usable,
    // A link, a folder, or a file that does not open as audio: kept for
    // whoever rescues it by hand.
    unreadable,
    // It holds more than reading it gave.
    incomplete,
};

bool keeps(RecordingJudgement judgement) {
    return judgement != RecordingJudgement::absent && judgement != RecordingJudgement::tooShort;
}

struct RecordingReadConstants {
    static constexpr uint32_t framesPerRead = 4096;
};

// Judges one entry under a recording's name, reading no further than the
// captured-audio judge does: beyond that a recording is usable whatever
// else it holds, and a small file that decodes to days of audio is never
// decoded at launch. Deleting a folder loses its audio for good, so only a
// recording read in full whose every byte is accounted for is ever judged
// too short: uncompressed samples in chunks (the recorder's CAF, WAV and
// their kin, past an ID3v2 tag the reader skips too), whose extent its
// bytes tell. Compressed audio, or audio behind anything the extent does
// not know, is no more than a short read of a recording that may hold
// minutes.
RecordingJudgement judgeRecording(const fs::path& url) {
    std::error_code error;
    const fs::file_type type = fs::symlink_status(url, error).type();
    if (type == fs::file_type::not_found) return RecordingJudgement::absent;
    if (error || type == fs::file_type::symlink || type == fs::file_type::directory) {
        return RecordingJudgement::unreadable;
    }
    if (type != fs::file_type::regular) return RecordingJudgement::absent;

    std::unique_ptr<platform::audio::AudioFileReader> reader;
    try {
        reader = std::make_unique<platform::audio::AudioFileReader>(
            url, platform::audio::AudioFileReadOptions{CapturedAudioPolicy::judgedDuration});
    } catch (const platform::audio::AudioFileError& openError) {
        return openError.kind() == platform::audio::AudioFileError::Kind::longerThanAllowed
                   ? RecordingJudgement::usable
                   : RecordingJudgement::unreadable;
    } catch (const std::exception&) {
        return RecordingJudgement::unreadable;
    }
    const double sampleRate = reader->processingFormat().sampleRate;
    if (!std::isfinite(sampleRate) || sampleRate <= 0) return RecordingJudgement::incomplete;
    // Audio enough to be usable ends the read: only a short one needs to
    // be read to its end.
    const auto usableFrames = static_cast<int64_t>(std::ceil(CapturedAudioPolicy::minimumUsableDuration * sampleRate));
    int64_t frames = 0;
    try {
        const auto buffer =
            platform::audio::PcmBuffer::make(reader->processingFormat(), RecordingReadConstants::framesPerRead);
        do {
            reader->read(*buffer, RecordingReadConstants::framesPerRead);
            frames += buffer->frameLength();
            if (frames >= usableFrames) return RecordingJudgement::usable;
        } while (buffer->frameLength() > 0);
    } catch (const std::exception&) {
        return RecordingJudgement::incomplete;
    }
    if (frames != reader->length()) return RecordingJudgement::incomplete;
    return platform::audio::AudioDataExtent::accountsForEveryFrame(url, frames) ? RecordingJudgement::tooShort
                                                                                : RecordingJudgement::incomplete;
}

bool isBareFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The store's own files beside a recording: never audio.
bool isSessionTextFile(const std::string& name) {
    return name == metadataFileName || name == "transcript-final.txt" || name == "transcript-raw.txt" ||
           (name.starts_with("metadata.corrupt-") && name.ends_with(".json"));
}

// Every entry of the folder a recording may lie under: the session's own
// recording first, then the name its record gives, each name the recorder
// and the import write, and any other audio file beside them. `named`:
// whether the entry has a recording's name, so that whatever stands there
// (a link, a folder) keeps the session; any other file counts only where it
// opens as audio.
struct RecordingEntry {
    fs::path url;
    bool named = true;
};

std::vector<RecordingEntry> recordingEntries(const RecoveryItem& item) {
    std::vector<RecordingEntry> entries;
    const auto add = [&](const fs::path& url, bool named) {
        if (std::none_of(entries.begin(), entries.end(), [&](const RecordingEntry& e) { return e.url == url; })) {
            entries.push_back({url, named});
        }
    };
    if (const auto recording = item.audioURL()) add(*recording, true);
    if (item.metadata.audioFileName && isBareFileName(*item.metadata.audioFileName)) {
        add(item.directoryURL / *item.metadata.audioFileName, true);
    }
    for (std::string_view candidate : recordingCandidates) add(item.directoryURL / candidate, true);
    const std::vector<fs::directory_entry> listed = listVisible(item.directoryURL);
    for (const fs::directory_entry& entry : listed) {
        if (isAudioFile(entry.path())) add(entry.path(), true);
    }
    for (const fs::directory_entry& entry : listed) {
        if (!isSessionTextFile(entry.path().filename().string())) add(entry.path(), false);
    }
    return entries;
}

// The folder's recordings judged together: the first that keeps the session
// decides, the session's own recording first. `recording`: that one, where
// it is a regular file.
struct FolderJudgement {
    RecordingJudgement judgement = RecordingJudgement::absent;
    std::optional<fs::path> recording;
};

FolderJudgement judgeRecordings(const RecoveryItem& item) {
    FolderJudgement folder;
    for (const RecordingEntry& entry : recordingEntries(item)) {
        if (!entry.named && !recordingExists(entry.url)) continue;
        RecordingJudgement judgement = judgeRecording(entry.url);
        // A file of another name that is no audio is no recording.
        if (!entry.named && judgement == RecordingJudgement::unreadable) judgement = RecordingJudgement::absent;
        if (keeps(judgement)) {
            return {judgement, recordingExists(entry.url) ? std::optional(entry.url) : std::nullopt};
        }
        if (judgement == RecordingJudgement::tooShort) folder.judgement = judgement;
    }
    return folder;
}

// The record names the recording that keeps its session where it names
// none that the history would find, so that transcribing the session from
// the history reads that audio (an "audio.flac", a take of its own name).
bool nameKeptRecording(SessionMetadata& metadata, const RecoveryItem& item, const FolderJudgement& folder) {
    if (!folder.recording || item.audioURL()) return false;
    metadata.audioFileName = folder.recording->filename().string();
    return true;
}

// Real folders only: entries that are symbolic links or of another kind
// are never sessions.
bool isPlainDirectory(const fs::directory_entry& entry) {
    std::error_code error;
    const fs::file_status status = entry.symlink_status(error);
    return !error && status.type() == fs::file_type::directory;
}

std::vector<fs::directory_entry> listVisible(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return entries;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        if (it->path().filename().string().starts_with(".")) continue;
        entries.push_back(*it);
    }
    return entries;
}

// The file an atomic write of the store was to replace, for what such a
// write leaves beside it when its process ends before the rename:
// ".<name>.<UUID>.tmp".
std::optional<std::string> interruptedWriteTarget(const std::string& fileName) {
    constexpr std::string_view suffix = ".tmp";
    if (!fileName.starts_with(".") || !fileName.ends_with(suffix)) return std::nullopt;
    const std::string inner = fileName.substr(1, fileName.size() - 1 - suffix.size());
    const auto dot = inner.rfind('.');
    if (dot == std::string::npos || !Uuid::parse(inner.substr(dot + 1))) return std::nullopt;
    std::string target = inner.substr(0, dot);
    if (target != metadataFileName && target != "transcript-raw.txt" && target != "transcript-final.txt") {
        return std::nullopt;
    }
    return target;
}

Date creationDate(const fs::path& url) {
    struct statx status {};
    if (::statx(AT_FDCWD, url.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) == 0 &&
        (status.stx_mask & STATX_BTIME) != 0) {
        return Date::fromTimeIntervalSince1970(static_cast<double>(status.stx_btime.tv_sec) +
                                               static_cast<double>(status.stx_btime.tv_nsec) / 1e9);
    }
    return Date::now();
}

std::optional<int64_t> statvfsCapacity(const fs::path& url) {
    struct statvfs status {};
    if (::statvfs(url.c_str(), &status) != 0) return std::nullopt;
    return static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
}

void reserveRoomForRecords(const fs::path& folder) {
    const fs::path reserve = folder / recordReserveFileName;
    const int fd = ::open(reserve.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // Only where the drive allocates in one call: written out as zeros, the
    // room would cost a network or FUSE home hundreds of round trips (it
    // takes writes in pieces of a few KiB) before the recording may start.
    // Such a drive's session goes without a reserve.
    const int allocated = ::fallocate(fd, 0, 0, SessionStoreConstants::recordReserveBytes);
    ::close(fd);
    if (allocated != 0) ::unlink(reserve.c_str());
}

// A write the volume refused for want of room gets the folder's reserve and
// one more try.
template <class Write>
void writeDrawingOnReserve(const fs::path& folder, const Write& write) {
    try {
        write();
    } catch (const platform::foundation::PosixError& error) {
        if (error.code() != ENOSPC && error.code() != EDQUOT) throw;
        if (::unlink((folder / recordReserveFileName).c_str()) != 0) throw;
        write();
    }
}

// Moves a folder where no folder exists yet; never replaces one.
bool renameExclusively(const fs::path& from, const fs::path& to) {
    return ::renameat2(AT_FDCWD, fs::absolute(from).c_str(), AT_FDCWD, fs::absolute(to).c_str(), RENAME_NOREPLACE) == 0;
}

struct IndexConstants {
    // Far above the coarsest clock tick a Linux file system stamps with.
    static constexpr int64_t untrustedNanoseconds = 1'000'000'000;
    // Folders looked at between two questions to the pacing.
    static constexpr int foldersPerPace = 16;
};

int64_t nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

int64_t realtimeNanoseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

FileKey keyFrom(const struct stat& status) {
    return FileKey{status.st_dev,
                   status.st_ino,
                   status.st_mode,
                   status.st_size,
                   nanoseconds(status.st_mtim),
                   nanoseconds(status.st_ctim)};
}

std::optional<FileKey> keyOf(const fs::path& path, bool followLinks) {
    struct stat status {};
    const int result = followLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
    if (result != 0) return std::nullopt;
    return keyFrom(status);
}

// The same, for a name within the folder open as `folder`.
std::optional<FileKey> keyAt(int folder, const char* name, bool followLinks) {
    struct stat status {};
    if (::fstatat(folder, name, &status, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return keyFrom(status);
}

bool trusted(const std::optional<FileKey>& key, int64_t lookedAt) {
    if (!key) return true;
    const int64_t limit = lookedAt - IndexConstants::untrustedNanoseconds;
    return key->modified < limit && key->changed < limit;
}

// Bytes of the recordings at every depth below `folder`, hidden files
// included, links not followed.
int64_t audioBytesBelow(const fs::path& folder) {
    int64_t total = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error);
    if (error) return 0;
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        if (!isAudioFile(it->path())) continue;
        std::error_code statusError;
        const fs::file_status status = it->symlink_status(statusError);
        if (statusError || status.type() != fs::file_type::regular) continue;
        const auto size = it->file_size(statusError);
        if (!statusError) total += static_cast<int64_t>(size);
    }
    return total;
}

} // namespace

// One folder below a readable root as the store last saw it: what its
// record says (enough for every choice the store makes; the whole record
// only while no listing holds it), and its recordings.
struct SessionStore::Entry {
    // As listed, and as the index's key has it.
    std::string listedFolder;
    const std::string* key = nullptr;
    bool isCurrent = false;
    std::optional<FileKey> folderKey;
    std::optional<FileKey> recordKey;
    bool folderTrusted = false;
    bool recordTrusted = false;

    bool decoded = false;
    Uuid id;
    Date createdAt;
    Date updatedAt;
    std::optional<Date> completedAt;
    DictationPhase phase = DictationPhase::idle;
    std::optional<std::string> audioFileName;
    // The final transcript, else the raw one, holds text; either holds text.
    bool shownTranscript = false;
    bool anyTranscript = false;
    std::unique_ptr<SessionMetadata> record;
    std::size_t listed = std::string::npos;

    int64_t audioBytes = 0;
    bool shownAudio = false;
    // The last look of the whole history that found the folder.
    uint64_t seenInLook = 0;

    fs::path folder() const { return listedFolder; }
    const std::string& path() const { return *key; }
    bool shown() const {
        return shownAudio || shownTranscript || isMiddlePhase(phase) || phase == DictationPhase::recoverable;
    }
    Date referenceDate() const { return completedAt ? *completedAt : createdAt; }
};

struct SessionStore::Index {
    // By standardized path; an entry stays where it is while the index lives.
    std::unordered_map<std::string, Entry> entries;
    std::map<Uuid, std::vector<Entry*>> pathsById;
    uint64_t looks = 0;
    // Recordings below the roots outside any session folder.
    int64_t looseAudioBytes = 0;
    std::shared_ptr<const std::vector<RecoveryItem>> listing = std::make_shared<const std::vector<RecoveryItem>>();
    std::shared_ptr<const std::vector<RecoveryItem>> recoveryListing =
        std::make_shared<const std::vector<RecoveryItem>>();
    // Sessions of this run, which the repair at launch never meets.
    std::set<std::string> madeThisRun;
    // Folders whose recordings went and whose records still name them.
    std::set<std::string> deferredRecordUpdates;
    Pacing pacing;
    // Set from the quit's thread while a write may be waiting on this one.
    std::atomic<bool> flushesWaived{false};

    void forgetRecord(Entry& entry) {
        if (entry.decoded) {
            auto found = pathsById.find(entry.id);
            if (found != pathsById.end()) {
                std::erase(found->second, &entry);
                if (found->second.empty()) pathsById.erase(found);
            }
        }
        entry.decoded = false;
        entry.record.reset();
        entry.listed = std::string::npos;
    }

    void takeRecord(Entry& entry, SessionMetadata record) {
        if (!entry.decoded || entry.id != record.id) {
            forgetRecord(entry);
            pathsById[record.id].push_back(&entry);
        }
        entry.decoded = true;
        entry.id = record.id;
        entry.createdAt = record.createdAt;
        entry.updatedAt = record.updatedAt;
        entry.completedAt = record.completedAt;
        entry.phase = record.phase;
        entry.audioFileName = record.audioFileName;
        const auto& shownText = record.finalTranscript ? record.finalTranscript : record.rawTranscript;
        entry.shownTranscript = hasText(shownText);
        entry.anyTranscript = hasText(record.rawTranscript) || hasText(record.finalTranscript);
        entry.record = std::make_unique<SessionMetadata>(std::move(record));
        entry.listed = std::string::npos;
    }

    void erase(const std::string& path) {
        auto found = entries.find(path);
        if (found == entries.end()) return;
        forgetRecord(found->second);
        deferredRecordUpdates.erase(path);
        entries.erase(found);
    }

    Entry& entryFor(const fs::path& folder, bool isCurrent) {
        return entryFor(folder, standardizedPath(folder), isCurrent);
    }

    Entry& entryFor(const fs::path& folder, const std::string& path, bool isCurrent) {
        return entryFor([&] { return folder.string(); }, path, isCurrent);
    }

    template <class ListedFolder>
    Entry& entryFor(const ListedFolder& listedFolder, const std::string& path, bool isCurrent) {
        auto [found, inserted] = entries.try_emplace(path);
        Entry& entry = found->second;
        if (inserted) {
            entry.listedFolder = listedFolder();
            entry.key = &found->first;
        }
        entry.isCurrent = isCurrent;
        return entry;
    }

    // Looks at the folder again and reads what changed; false when the
    // folder is gone or is no real folder any more.
    bool validate(Entry& entry, int64_t lookedAt) {
        const auto folderKey = keyOf(entry.folder(), false);
        if (!folderKey || !S_ISDIR(folderKey->mode)) return false;
        return validate(entry, lookedAt, *folderKey, keyOf(entry.folder() / metadataFileName, true));
    }

    // The same with the keys looked up already.
    bool validate(Entry& entry, int64_t lookedAt, const FileKey& folderKey, const std::optional<FileKey>& recordKey) {
        const bool recordChanged = !entry.recordTrusted || recordKey != entry.recordKey;
        if (recordChanged) {
            entry.recordKey = recordKey;
            entry.recordTrusted = trusted(recordKey, lookedAt);
            std::optional<SessionMetadata> decodedRecord;
            if (recordKey) {
                if (auto json = readRecordText(entry.folder())) {
                    try {
                        decodedRecord = decode(*json);
                    } catch (const std::exception&) {
                    }
                }
            }
            if (decodedRecord) {
                takeRecord(entry, std::move(*decodedRecord));
            } else {
                forgetRecord(entry);
            }
        }
        if (recordChanged || !entry.folderTrusted || entry.folderKey != folderKey) {
            entry.folderKey = folderKey;
            entry.folderTrusted = trusted(folderKey, lookedAt);
            entry.audioBytes = audioBytesBelow(entry.folder());
            const fs::path audio =
                entry.audioFileName ? entry.folder() / *entry.audioFileName : entry.folder() / "audio.partial.caf";
            entry.shownAudio = recordingExists(audio);
        }
        return true;
    }

    // The store itself changed the folder: everything is looked at again.
    void distrust(const std::string& path) {
        if (auto found = entries.find(path); found != entries.end()) {
            found->second.recordTrusted = false;
            found->second.folderTrusted = false;
        }
    }
};

SessionStore::SessionStore()
    : SessionStore(defaultRootURL(), platform::foundation::applicationSupportDirectory() / "Tessival" / "Sessions") {
    defersLegacyMutationsWhileLegacyApplicationCanRun_ = true;
    VelmoraBrandMigration::migrateDirectoryIfNeeded(*legacyRootURL_, rootURL_, true);
}

fs::path SessionStore::defaultRootURL() {
    return platform::foundation::applicationSupportDirectory() / "Velmora" / "Sessions";
}

SessionStore::SessionStore(fs::path rootURL, std::optional<fs::path> legacyRootURL,
                           VolumeCapacityProvider volumeCapacity)
    : rootURL_(std::move(rootURL)), legacyRootURL_(std::move(legacyRootURL)),
      volumeCapacity_(volumeCapacity ? std::move(volumeCapacity) : VolumeCapacityProvider(statvfsCapacity)),
      index_(std::make_unique<Index>()) {}

SessionStore::SessionStore(SessionStore&&) noexcept = default;
SessionStore& SessionStore::operator=(SessionStore&&) noexcept = default;
SessionStore::~SessionStore() = default;

void SessionStore::setPacing(Pacing pacing) {
    index_->pacing = std::move(pacing);
}

bool SessionStore::pace() const {
    return !index_->pacing || index_->pacing();
}

void SessionStore::stopWaitingForFlushes() const {
    index_->flushesWaived = true;
}

int SessionStore::flushWhilePacing(int descriptor) const {
    if (index_->flushesWaived) return 0;
    if (!index_->pacing) return ::fsync(descriptor);
    struct Flush {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        int result = 0;
        int error = 0;
    };
    auto flush = std::make_shared<Flush>();
    std::thread flusher;
    try {
        flusher = std::thread([flush, descriptor] {
            const int result = ::fsync(descriptor);
            const int error = errno;
            std::lock_guard lock(flush->mutex);
            flush->result = result;
            flush->error = error;
            flush->done = true;
            flush->finished.notify_all();
        });
    } catch (const std::system_error&) {
        return ::fsync(descriptor);
    }
    while (true) {
        {
            std::unique_lock lock(flush->mutex);
            if (flush->finished.wait_for(lock, std::chrono::milliseconds(5), [&] { return flush->done; })) break;
        }
        if (index_->flushesWaived) {
            // The file is in place once renamed; the drive makes it durable
            // in its own time, and the flusher ends with its flush.
            flusher.detach();
            return 0;
        }
        pace();
    }
    flusher.join();
    errno = flush->error;
    return flush->result;
}

std::string SessionStore::encode(const SessionMetadata& metadata) {
    return platform::foundation::writePrettyPrintedJson(metadata.toJson(SessionMetadata::DateForm::iso8601));
}

SessionMetadata SessionStore::decode(std::string_view json) {
    platform::foundation::JsonDecodingContext context;
    return SessionMetadata::fromJson(platform::foundation::parseJson(json), context,
                                     SessionMetadata::DateForm::iso8601);
}

SessionMetadata SessionStore::readRecord(const fs::path& directory) {
    return decode(platform::foundation::readRegularFileContents(directory / metadataFileName,
                                                                SessionStoreConstants::maximumRecordBytes));
}

bool SessionStore::canAccessLegacyRoot() const {
    if (!legacyRootURL_) return false;
    if (!defersLegacyMutationsWhileLegacyApplicationCanRun_) return true;
    return !VelmoraBrandMigration::legacyApplicationCanRun();
}

std::vector<fs::path> SessionStore::readableRoots() const {
    std::vector<fs::path> roots{rootURL_};
    if (canAccessLegacyRoot() && standardizedPath(*legacyRootURL_) != standardizedPath(rootURL_)) {
        roots.push_back(*legacyRootURL_);
    }
    return roots;
}

void SessionStore::ensureCanMutate(const fs::path& url) const {
    if (!defersLegacyMutationsWhileLegacyApplicationCanRun_ || !legacyRootURL_) return;
    const std::string path = standardizedPath(url);
    const std::string legacy = standardizedPath(*legacyRootURL_);
    const bool underLegacy = path == legacy || path.starts_with(legacy + "/");
    if (underLegacy && VelmoraBrandMigration::legacyApplicationCanRun()) {
        throw SessionStoreError::legacyApplicationRunning();
    }
}

bool SessionStore::passesLegacyCheck(const fs::path& url) const {
    try {
        ensureCanMutate(url);
        return true;
    } catch (const SessionStoreError&) {
        return false;
    }
}

void SessionStore::prepare() {
    platform::foundation::createPrivateDirectories(rootURL_);
    migrateUniqueLegacySessionDirectoriesIfPossible();
}

void SessionStore::migrateUniqueLegacySessionDirectoriesIfPossible() const {
    if (!canAccessLegacyRoot() || !legacyRootURL_) return;
    for (const fs::directory_entry& entry : listVisible(*legacyRootURL_)) {
        if (!passesLegacyCheck(entry.path())) return;
        if (!isPlainDirectory(entry)) continue;
        const std::string name = entry.path().filename().string();
        if (!Uuid::parse(name)) continue;
        const fs::path destination = rootURL_ / name;
        if (itemExists(destination)) continue;
        if (renameExclusively(entry.path(), destination)) index_->erase(standardizedPath(entry.path()));
    }
}

bool SessionStore::refreshIndex() const {
    Index& index = *index_;
    const int64_t lookedAt = realtimeNanoseconds();
    const std::string own = standardizedPath(rootURL_);
    const uint64_t look = ++index.looks;
    int64_t looseAudio = 0;
    int looked = 0;
    for (const fs::path& root : readableRoots()) {
        const std::string rootPath = standardizedPath(root);
        const bool isCurrent = rootPath == own;
        // Names and kinds straight from the folder, and every look below it
        // relative to it: a history of many sessions is walked without a
        // path object or a full path lookup per session.
        DIR* folder = ::opendir(root.c_str());
        if (!folder) continue;
        const int folderFd = ::dirfd(folder);
        const std::string listedRoot = root.string();
        std::vector<std::pair<std::string, unsigned char>> names;
        while (const dirent* found = ::readdir(folder)) {
            const std::string_view name = found->d_name;
            if (name == "." || name == "..") continue;
            names.emplace_back(std::string(name), found->d_type);
        }
        for (const auto& [name, type] : names) {
            if (++looked % IndexConstants::foldersPerPace == 0 && !pace()) {
                ::closedir(folder);
                return false;
            }
            const auto folderKey = type == DT_DIR || type == DT_UNKNOWN || type == DT_REG
                                       ? keyAt(folderFd, name.c_str(), false)
                                       : std::nullopt;
            if (!folderKey) continue;
            if (!S_ISDIR(folderKey->mode)) {
                if (S_ISREG(folderKey->mode) && isAudioFile(name)) looseAudio += folderKey->size;
                continue;
            }
            // Hidden folders hold no sessions, but their recordings count.
            if (name.starts_with(".")) {
                looseAudio += audioBytesBelow(fs::path(listedRoot) / name);
                continue;
            }
            // A listed name has no "/" nor dots to resolve.
            Entry& indexed = index.entryFor([&] { return listedRoot + "/" + name; }, rootPath + "/" + name, isCurrent);
            const auto recordKey = keyAt(folderFd, (name + "/" + std::string(metadataFileName)).c_str(), true);
            if (index.validate(indexed, lookedAt, *folderKey, recordKey)) indexed.seenInLook = look;
        }
        ::closedir(folder);
    }
    std::vector<std::string> gone;
    for (const auto& [path, entry] : index.entries) {
        if (entry.seenInLook != look) gone.push_back(path);
    }
    for (const std::string& path : gone) index.erase(path);
    index.looseAudioBytes = looseAudio;
    return true;
}

std::vector<SessionStore::Entry*> SessionStore::allStoredSessions() const {
    refreshIndex();
    std::vector<Entry*> sessions;
    for (auto& [path, entry] : index_->entries) {
        if (entry.decoded) sessions.push_back(&entry);
    }
    std::stable_sort(sessions.begin(), sessions.end(), [](const Entry* a, const Entry* b) {
        if (a->updatedAt != b->updatedAt) return a->updatedAt > b->updatedAt;
        return a->path() < b->path();
    });
    return sessions;
}

namespace {

// The later update wins; then the own root; then the smaller path; equal
// paths keep the copy seen first.
template <class Session>
bool copyWins(const Session& a, const Session& b) {
    if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
    if (a.isCurrent != b.isCurrent) return a.isCurrent;
    return a.path() < b.path();
}

} // namespace

std::optional<SessionMetadata> SessionStore::fullRecord(Entry& entry) const {
    if (entry.record) return *entry.record;
    const auto& listing = *index_->listing;
    if (entry.listed < listing.size() && listing[entry.listed].directoryURL == entry.folder()) {
        return listing[entry.listed].metadata;
    }
    try {
        return readRecord(entry.folder());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<RecoveryItem> SessionStore::allPhysicalSessionItems() const {
    std::vector<RecoveryItem> items;
    for (Entry* entry : allStoredSessions()) {
        if (auto record = fullRecord(*entry)) items.push_back({std::move(*record), entry->folder()});
    }
    return items;
}

SessionLists SessionStore::lists() const {
    Index& index = *index_;
    const auto audioBytes = [&] { return currentAudioBytes(Knowledge::asKnown); };
    if (!refreshIndex()) return {index.listing, index.recoveryListing, audioBytes(), false};

    // One copy per session: among its shown copies, or all when none is shown.
    std::vector<Entry*> winners;
    for (auto& [id, copies] : index.pathsById) {
        Entry* best = nullptr;
        for (Entry* copy : copies) {
            if (!copy->shown()) continue;
            if (!best || copyWins(*copy, *best)) best = copy;
        }
        if (best) winners.push_back(best);
    }
    std::stable_sort(winners.begin(), winners.end(), [](const Entry* a, const Entry* b) {
        if (a->updatedAt != b->updatedAt) return a->updatedAt > b->updatedAt;
        return a->path() < b->path();
    });

    const std::vector<RecoveryItem>& previous = *index.listing;
    bool unchanged = winners.size() == previous.size();
    for (std::size_t position = 0; unchanged && position < winners.size(); ++position) {
        unchanged = winners[position]->listed == position && !winners[position]->record;
    }
    if (!unchanged) {
        std::set<const Entry*> listedNow(winners.begin(), winners.end());
        // A copy that leaves the list keeps its whole record for later.
        for (auto& [path, entry] : index.entries) {
            if (entry.listed == std::string::npos || listedNow.contains(&entry)) continue;
            if (entry.listed < previous.size() && !entry.record) {
                entry.record = std::make_unique<SessionMetadata>(previous[entry.listed].metadata);
            }
            entry.listed = std::string::npos;
        }
        auto listing = std::make_shared<std::vector<RecoveryItem>>();
        listing->reserve(winners.size());
        std::vector<Entry*> placed;
        placed.reserve(winners.size());
        for (Entry* entry : winners) {
            std::optional<SessionMetadata> record;
            if (entry->record) {
                record = std::move(*entry->record);
                entry->record.reset();
            } else if (entry->listed < previous.size() && previous[entry->listed].directoryURL == entry->folder()) {
                record = previous[entry->listed].metadata;
            } else {
                try {
                    record = readRecord(entry->folder());
                } catch (const std::exception&) {
                }
            }
            if (!record) continue;
            listing->push_back({std::move(*record), entry->folder()});
            placed.push_back(entry);
        }
        for (std::size_t position = 0; position < placed.size(); ++position) placed[position]->listed = position;
        // The same sessions as before (a record written again as it was):
        // the lists already shown stay.
        if (*listing != previous) {
            auto recovery = std::make_shared<std::vector<RecoveryItem>>();
            for (const RecoveryItem& item : *listing) {
                if (!losesAudio(item.metadata.phase)) recovery->push_back(item);
            }
            index.listing = std::move(listing);
            if (*recovery != *index.recoveryListing) index.recoveryListing = std::move(recovery);
        }
    }
    return {index.listing, index.recoveryListing, audioBytes(), true};
}

std::vector<RecoveryItem> SessionStore::allSessionItems() const {
    return *lists().all;
}

std::vector<RecoveryItem> SessionStore::recoveryItems() const {
    return *lists().recovery;
}

SessionStore::Entry* SessionStore::selectedStoredSession(const Uuid& id) const {
    Index& index = *index_;
    const int64_t lookedAt = realtimeNanoseconds();
    const std::string own = standardizedPath(rootURL_);
    const std::vector<fs::path> roots = readableRoots();
    std::set<std::string> readable;
    // The folders named by the id, then every other copy the index knows.
    for (const fs::path& root : roots) {
        readable.insert(standardizedPath(root));
        const fs::path folder = root / id.uuidString();
        std::error_code error;
        if (fs::symlink_status(folder, error).type() != fs::file_type::directory) {
            index.erase(standardizedPath(folder));
            continue;
        }
        Entry& entry = index.entryFor(folder, standardizedPath(root) == own);
        const std::string path = entry.path();
        if (!index.validate(entry, lookedAt)) index.erase(path);
    }
    std::vector<Entry*> copies;
    if (auto found = index.pathsById.find(id); found != index.pathsById.end()) {
        const std::vector<Entry*> known = found->second;
        for (Entry* entry : known) {
            if (!readable.contains(standardizedPath(entry->folder().parent_path()))) continue;
            if (!index.validate(*entry, lookedAt)) {
                index.erase(std::string(entry->path()));
                continue;
            }
            if (entry->decoded && entry->id == id) copies.push_back(entry);
        }
    }
    if (std::any_of(copies.begin(), copies.end(), [](const Entry* entry) { return entry->shown(); })) {
        std::erase_if(copies, [](const Entry* entry) { return !entry->shown(); });
    }
    Entry* selected = nullptr;
    for (Entry* entry : copies) {
        if (!selected || copyWins(*entry, *selected)) selected = entry;
    }
    return selected;
}

fs::path SessionStore::directoryURL(const Uuid& id) const {
    if (Entry* selected = selectedStoredSession(id)) return selected->folder();
    return rootURL_ / id.uuidString();
}

void SessionStore::save(const SessionMetadata& metadata, const fs::path& directory,
                        platform::foundation::FileFlush flush) const {
    ensureCanMutate(directory);
    SessionMetadata written = metadata;
    if (isFinishedPhase(written.phase) && !written.completedAt) written.completedAt = Date::now();
    std::error_code error;
    if (!fs::is_directory(directory, error)) throw SessionStoreError::missingSessionDirectory(written.id);
    const std::string bytes = encode(written);
    platform::foundation::AtomicWriteOptions options;
    options.flush = flush;
    options.sync = [this](int descriptor) { return flushWhilePacing(descriptor); };
    writeDrawingOnReserve(
        directory, [&] { platform::foundation::writeFileAtomically(bytes, directory / metadataFileName, options); });
    // The session has come to its end: nothing more is written for it.
    if (isFinishedPhase(written.phase)) ::unlink((directory / recordReserveFileName).c_str());

    // What was written is what the index knows, until the folder says more.
    const std::string parent = standardizedPath(directory.parent_path());
    const bool isCurrent = parent == standardizedPath(rootURL_);
    if (!isCurrent) {
        const auto roots = readableRoots();
        if (std::none_of(roots.begin(), roots.end(),
                         [&](const fs::path& readable) { return standardizedPath(readable) == parent; })) {
            return;
        }
    }
    Entry& entry = index_->entryFor(directory, isCurrent);
    index_->takeRecord(entry, std::move(written));
    index_->distrust(entry.path());
}

fs::path SessionStore::createSessionDirectory(const Uuid& id) const {
    const fs::path folder = rootURL_ / id.uuidString();
    if (::mkdir(folder.c_str(), 0700) != 0) throw platform::foundation::PosixError::fromErrno();
    ::chmod(folder.c_str(), 0700); // whatever the umask left of it
    reserveRoomForRecords(folder);
    Entry& entry = index_->entryFor(folder, true);
    index_->madeThisRun.insert(entry.path());
    return folder;
}

void SessionStore::saveTranscript(std::string_view text, std::string_view name, const Uuid& sessionID) const {
    const fs::path folder = directoryURL(sessionID);
    ensureCanMutate(folder);
    // The atomic write would create a missing folder; a session folder is
    // only ever made by the controller, so its absence is the error here.
    std::error_code error;
    if (!fs::is_directory(folder, error)) throw platform::foundation::PosixError(ENOENT);
    platform::foundation::AtomicWriteOptions options;
    options.sync = [this](int descriptor) { return flushWhilePacing(descriptor); };
    writeDrawingOnReserve(
        folder, [&] { platform::foundation::writeFileAtomically(text, folder / std::string(name), options); });
}

fs::path SessionStore::finalizeAudio(const Uuid& sessionID) const {
    const fs::path folder = directoryURL(sessionID);
    ensureCanMutate(folder);
    const fs::path partial = folder / "audio.partial.caf";
    const fs::path final = folder / "audio.caf";
    if (recordingExists(partial)) {
        index_->distrust(standardizedPath(folder));
        if (itemExists(final) && ::unlink(final.c_str()) != 0) throw platform::foundation::PosixError::fromErrno();
        if (::rename(partial.c_str(), final.c_str()) != 0) throw platform::foundation::PosixError::fromErrno();
        ::chmod(final.c_str(), 0600);
        return final;
    }
    if (recordingExists(final)) return final;
    throw SessionStoreError::missingAudio(sessionID);
}

fs::path SessionStore::keptRecordFile(const fs::path& kept) {
    fs::path record = kept;
    record.replace_extension(".json");
    return record;
}

namespace {

// The session's folder of a kept recording, private, made anew or found
// already there (a start that made it before the drive stalled).
void makeSessionFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::chmod(folder.c_str(), 0700);
    } else if (errno != EEXIST || !fs::is_directory(folder)) {
        throw platform::foundation::PosixError::fromErrno();
    }
}

} // namespace

void SessionStore::adoptKeptRecording(const fs::path& kept, SessionMetadata record) {
    // A kept recording is one writer's bounded file, in memory or beside
    // the history.
    constexpr std::size_t largestKeptRecording = std::size_t{512} << 20;
    prepare();
    const fs::path folder = directoryURL(record.id);
    ensureCanMutate(folder);
    makeSessionFolder(folder);
    const std::string audio = platform::foundation::readRegularFileContents(kept, largestKeptRecording);
    platform::foundation::AtomicWriteOptions options;
    options.sync = [this](int descriptor) { return flushWhilePacing(descriptor); };
    writeDrawingOnReserve(folder,
                          [&] { platform::foundation::writeFileAtomically(audio, folder / "audio.caf", options); });
    ::chmod((folder / "audio.caf").c_str(), 0600);
    // What the session's own recorder left of it is a part of the kept one.
    ::unlink((folder / "audio.partial.caf").c_str());
    record.audioFileName = "audio.caf";
    save(record, folder);
    index_->distrust(standardizedPath(folder));
    ::unlink(kept.c_str());
    ::unlink(keptRecordFile(kept).c_str());
}

std::vector<fs::path> SessionStore::takeUpKeptRecordings(const std::vector<fs::path>& folders,
                                                         const std::string& recoverableMessage) {
    std::vector<fs::path> taken;
    for (const fs::path& place : folders) {
        std::error_code error;
        std::vector<fs::path> kept;
        for (fs::directory_iterator it(place, error), end; !error && it != end; it.increment(error)) {
            if (it->path().extension() == ".caf" && it->is_regular_file(error)) kept.push_back(it->path());
        }
        std::sort(kept.begin(), kept.end());
        for (const fs::path& file : kept) {
            try {
                std::optional<SessionMetadata> record;
                try {
                    record = decode(platform::foundation::readRegularFileContents(
                        keptRecordFile(file), SessionStoreConstants::maximumRecordBytes));
                } catch (...) {
                }
                // One whose dictation never ended (the program stopped
                // first) is recoverable.
                if (record && record->phase != DictationPhase::delivered &&
                    record->phase != DictationPhase::recoverable) {
                    record->phase = DictationPhase::recoverable;
                    record->errorMessage = recoverableMessage;
                }
                if (!record) {
                    record.emplace();
                    const auto named = Uuid::parse(file.stem().string());
                    record->id = named ? *named : Uuid::random();
                    record->createdAt = creationDate(file);
                    record->updatedAt = record->createdAt;
                    record->phase = DictationPhase::recoverable;
                    record->errorMessage = recoverableMessage;
                }
                // A session of the same name is this dictation's, whose folder
                // the drive made late or whose recording it kept waiting: the
                // kept recording is the whole of it, and its record the newer.
                adoptKeptRecording(file, *record);
                taken.push_back(file);
            } catch (...) {
            }
        }
        // Records kept alone: the last word on a session whose recording the
        // history holds, which its drive did not take before the program
        // ended.
        std::vector<fs::path> records;
        for (fs::directory_iterator it(place, error), end; !error && it != end; it.increment(error)) {
            fs::path recording = it->path();
            recording.replace_extension(".caf");
            if (it->path().extension() == ".json" && it->is_regular_file(error) && !itemExists(recording)) {
                records.push_back(it->path());
            }
        }
        std::sort(records.begin(), records.end());
        for (const fs::path& file : records) {
            try {
                SessionMetadata record = decode(
                    platform::foundation::readRegularFileContents(file, SessionStoreConstants::maximumRecordBytes));
                // A recording held in memory whose file never came: nothing
                // of it is left to keep.
                if (record.phase != DictationPhase::arming && record.phase != DictationPhase::recording) {
                    takeUpKeptRecord(record);
                }
                ::unlink(file.c_str());
            } catch (...) {
            }
        }
    }
    return taken;
}

void SessionStore::takeUpKeptRecord(SessionMetadata record) {
    if (record.phase != DictationPhase::delivered && record.phase != DictationPhase::recoverable &&
        record.phase != DictationPhase::cancelled) {
        record.phase = DictationPhase::recoverable;
    }
    prepare();
    const fs::path folder = directoryURL(record.id);
    ensureCanMutate(folder);
    makeSessionFolder(folder);
    // The recording the record names is the one the recorder finished, whose
    // renaming the drive did not take either.
    const fs::path partial = folder / "audio.partial.caf";
    if (record.audioFileName == std::optional<std::string>("audio.caf") && !itemExists(folder / "audio.caf") &&
        itemExists(partial)) {
        fs::rename(partial, folder / "audio.caf");
    }
    save(record, folder);
    index_->distrust(standardizedPath(folder));
}

void SessionStore::deleteDirectory(const fs::path& directory) const {
    ensureCanMutate(directory);
    if (!itemExists(directory)) {
        index_->erase(standardizedPath(directory));
        return;
    }
    fs::remove_all(directory);
    index_->erase(standardizedPath(directory));
}

void SessionStore::deleteAllCopies(const Uuid& sessionID) const {
    std::vector<fs::path> folders;
    for (const Entry* entry : allStoredSessions()) {
        if (entry->id == sessionID) folders.push_back(entry->folder());
    }
    if (folders.empty()) folders.push_back(directoryURL(sessionID));
    std::exception_ptr firstError;
    for (const fs::path& folder : folders) {
        try {
            deleteDirectory(folder);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    if (firstError) std::rethrow_exception(firstError);
}

void SessionStore::deleteAllSessions() const {
    std::exception_ptr firstError;
    for (const fs::path& root : readableRoots()) {
        if (!itemExists(root)) continue;
        try {
            ensureCanMutate(root);
            fs::remove_all(root);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
        // What the removal left is found by the next look.
        const std::string removed = standardizedPath(root);
        std::vector<std::string> paths;
        for (const auto& [path, entry] : index_->entries) {
            if (standardizedPath(entry.folder().parent_path()) == removed) paths.push_back(path);
        }
        for (const std::string& path : paths) index_->erase(path);
    }
    try {
        platform::foundation::createPrivateDirectories(rootURL_);
    } catch (...) {
        if (!firstError) firstError = std::current_exception();
    }
    if (firstError) std::rethrow_exception(firstError);
}

void SessionStore::deleteQuietly(const fs::path& directory) const {
    try {
        deleteDirectory(directory);
    } catch (const std::exception&) {
    }
}

// ---- Repair at launch -------------------------------------------------------

void SessionStore::reconcileInterruptedSessions(const ApplicationInstanceLock&) const {
    reconcileOrphanedSessionDirectories();

    // A folder's recordings judged once: what the marking found, the check
    // for sessions with nothing left takes as it stands.
    std::map<std::string, FolderJudgement> judged;
    const auto judgeFolder = [&](const RecoveryItem& item) {
        const std::string key = standardizedPath(item.directoryURL);
        if (const auto found = judged.find(key); found != judged.end()) return found->second;
        return judged[key] = judgeRecordings(item);
    };
    // The sessions of one pass, by folder: whatever other work the pacing
    // runs meanwhile may change the index.
    const auto sessionsToLookAt = [&](const auto& wanted) {
        std::vector<std::string> paths;
        for (const Entry* entry : allStoredSessions()) {
            if (wanted(*entry) && !index_->madeThisRun.contains(entry->path())) paths.push_back(entry->path());
        }
        return paths;
    };
    const auto itemAt = [&](const std::string& path) -> std::optional<RecoveryItem> {
        auto found = index_->entries.find(path);
        if (found == index_->entries.end() || !found->second.decoded) return std::nullopt;
        auto record = fullRecord(found->second);
        if (!record) return std::nullopt;
        return RecoveryItem{std::move(*record), found->second.folder()};
    };

    for (const std::string& path : sessionsToLookAt([](const Entry& entry) { return isMiddlePhase(entry.phase); })) {
        if (!pace()) return;
        const auto found = itemAt(path);
        if (!found || !isMiddlePhase(found->metadata.phase)) continue;
        const RecoveryItem& item = *found;
        bool recordingLive = false;
        const auto folderLock = RecordingLock::tryTake(item.directoryURL, &recordingLive);
        if (recordingLive) continue;
        SessionMetadata copy = item.metadata;
        const TextEntry finalText =
            readTextEntry(item.directoryURL / "transcript-final.txt", SessionStoreConstants::maximumTranscriptBytes);
        const TextEntry rawText =
            readTextEntry(item.directoryURL / "transcript-raw.txt", SessionStoreConstants::maximumTranscriptBytes);
        if (!copy.finalTranscript) copy.finalTranscript = finalText.text;
        if (!copy.rawTranscript) copy.rawTranscript = rawText.text;
        const auto recording = item.audioURL();
        if (!copy.audioFileName && recording && recording->filename() == "audio.caf") {
            copy.audioFileName = "audio.caf";
        }
        const FolderJudgement folder = judgeFolder(item);
        const RecordingJudgement judgement = folder.judgement;
        if (keeps(judgement)) nameKeptRecording(copy, item, folder);
        // A transcript that could not be read may hold the dictation.
        const bool mark = keeps(judgement) || hasText(copy.rawTranscript) || hasText(copy.finalTranscript) ||
                          finalText.damaged || rawText.damaged;
        if (!mark) {
            deleteQuietly(item.directoryURL);
            continue;
        }
        copy.phase = DictationPhase::recoverable;
        copy.errorMessage.reset();
        copy.recoveryDetailCode = judgement == RecordingJudgement::incomplete
                                      ? RecoveryDetailCode::recordingIncomplete()
                                      : RecoveryDetailCode::processingInterrupted();
        copy.updatedAt = Date::now();
        try {
            save(copy, item.directoryURL);
        } catch (const std::exception&) {
        }
    }

    for (const std::string& path : sessionsToLookAt([](const Entry& entry) {
             return (isMiddlePhase(entry.phase) || entry.phase == DictationPhase::recoverable) && !entry.anyTranscript;
         })) {
        if (!pace()) return;
        const auto found = itemAt(path);
        if (!found) continue;
        const RecoveryItem& item = *found;
        const SessionMetadata& metadata = item.metadata;
        if (!isMiddlePhase(metadata.phase) && metadata.phase != DictationPhase::recoverable) continue;
        if (hasText(metadata.rawTranscript) || hasText(metadata.finalTranscript)) continue;
        bool recordingLive = false;
        const auto folderLock = RecordingLock::tryTake(item.directoryURL, &recordingLive);
        if (recordingLive) continue;
        const FolderJudgement folder = judgeFolder(item);
        const RecordingJudgement judgement = folder.judgement;
        if (keeps(judgement)) {
            SessionMetadata kept = metadata;
            bool changed = nameKeptRecording(kept, item, folder);
            if (judgement == RecordingJudgement::incomplete &&
                metadata.recoveryDetailCode != RecoveryDetailCode::recordingIncomplete()) {
                // Kept, and the history says why.
                kept.phase = DictationPhase::recoverable;
                kept.recoveryDetailCode = RecoveryDetailCode::recordingIncomplete();
                changed = true;
            }
            if (!changed) continue;
            kept.updatedAt = Date::now();
            try {
                save(kept, item.directoryURL);
            } catch (const std::exception&) {
            }
            continue;
        }
        // Text written beside the record, or an entry under a transcript's
        // name that could not be read, keeps the folder too.
        bool holdsText = false;
        for (const char* name : {"transcript-final.txt", "transcript-raw.txt"}) {
            const TextEntry entry =
                readTextEntry(item.directoryURL / name, SessionStoreConstants::maximumTranscriptBytes);
            holdsText = holdsText || entry.damaged || hasText(entry.text);
        }
        if (!holdsText) deleteQuietly(item.directoryURL);
    }
}

void SessionStore::completeInterruptedWrites(const fs::path& folder, const Uuid& id) const {
    std::vector<fs::path> temporaries;
    std::optional<std::pair<fs::path, SessionMetadata>> newestRecord;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const auto target = interruptedWriteTarget(it->path().filename().string());
        std::error_code statusError;
        if (!target || it->symlink_status(statusError).type() != fs::file_type::regular || statusError) continue;
        temporaries.push_back(it->path());
        if (*target != metadataFileName) continue;
        // A record that decodes whole is one the program meant to put in
        // place; the newest of them wins.
        try {
            SessionMetadata record = decode(
                platform::foundation::readRegularFileContents(it->path(), SessionStoreConstants::maximumRecordBytes));
            if (record.id != id) continue;
            if (!newestRecord || record.updatedAt > newestRecord->second.updatedAt) {
                newestRecord.emplace(it->path(), std::move(record));
            }
        } catch (const std::exception&) {
        }
    }
    if (newestRecord) {
        // The write that was left is the one after the record in place, so
        // it wins an equal time; an older one (a clock set back) does not.
        bool replaces = true;
        try {
            replaces = newestRecord->second.updatedAt >= readRecord(folder).updatedAt;
        } catch (const std::exception&) {
        }
        if (replaces) {
            const fs::path& pending = newestRecord->first;
            if (const int fd = ::open(pending.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
                flushWhilePacing(fd);
                ::close(fd);
            }
            if (::rename(pending.c_str(), (folder / metadataFileName).c_str()) == 0) {
                std::erase(temporaries, pending);
                if (isFinishedPhase(newestRecord->second.phase)) {
                    ::unlink((folder / recordReserveFileName).c_str());
                }
                if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
                    flushWhilePacing(fd);
                    ::close(fd);
                }
                index_->distrust(standardizedPath(folder));
            }
        }
    }
    // A transcript cut short cannot be told from a whole one: the write it
    // belonged to never happened, and the files in place stand.
    for (const fs::path& temporary : temporaries) ::unlink(temporary.c_str());
}

void SessionStore::reconcileOrphanedSessionDirectories() const {
    const int64_t lookedAt = realtimeNanoseconds();
    const std::string own = standardizedPath(rootURL_);
    for (const fs::path& root : readableRoots()) {
        const bool isCurrent = standardizedPath(root) == own;
        for (const fs::directory_entry& entry : listVisible(root)) {
            if (!pace()) return;
            if (!isPlainDirectory(entry)) continue;
            const auto id = Uuid::parse(entry.path().filename().string());
            if (!id) continue;
            const fs::path folder = entry.path();
            if (index_->madeThisRun.contains(standardizedPath(folder))) continue;
            if (passesLegacyCheck(folder)) completeInterruptedWrites(folder, *id);
            // Reading the record here is the listing's first look at it too.
            Entry& indexed = index_->entryFor(folder, isCurrent);
            const std::string path = indexed.path();
            if (!index_->validate(indexed, lookedAt)) {
                index_->erase(path);
                continue;
            }
            if (indexed.decoded) continue;
            // Only a folder that needs a record is locked: one a recording
            // is being written into is left to its writer.
            bool recordingLive = false;
            const auto folderLock = RecordingLock::tryTake(folder, &recordingLive);
            if (recordingLive) continue;
            const fs::path metadataURL = folder / metadataFileName;
            const auto finalText = readTranscriptText(folder / "transcript-final.txt");
            const auto rawText = readTranscriptText(folder / "transcript-raw.txt");
            std::optional<std::string> recording;
            for (std::string_view candidate : recordingCandidates) {
                if (recordingExists(folder / candidate)) {
                    recording = std::string(candidate);
                    break;
                }
            }
            if (!recording && !hasText(finalText) && !hasText(rawText)) continue;
            if (itemExists(metadataURL)) {
                if (!passesLegacyCheck(folder)) continue;
                const fs::path setAside = folder / ("metadata.corrupt-" + Uuid::random().uuidString() + ".json");
                ::rename(metadataURL.c_str(), setAside.c_str());
                index_->distrust(path);
            }
            const Date now = Date::now();
            SessionMetadata metadata;
            metadata.id = *id;
            metadata.createdAt = creationDate(folder);
            metadata.updatedAt = now;
            metadata.completedAt = now;
            metadata.phase = DictationPhase::recoverable;
            metadata.audioFileName = recording;
            metadata.rawTranscript = rawText ? nonEmpty(*rawText) : std::nullopt;
            metadata.finalTranscript = finalText ? nonEmpty(*finalText) : std::nullopt;
            metadata.recoveryDetailCode = RecoveryDetailCode::metadataReconstructed();
            try {
                save(metadata, folder);
            } catch (const std::exception&) {
            }
        }
    }
}

// ---- Retention ----------------------------------------------------------------

int64_t SessionStore::currentAudioBytes(Knowledge knowledge) const {
    if (knowledge == Knowledge::refreshed) refreshIndex();
    int64_t total = index_->looseAudioBytes;
    for (const auto& [path, entry] : index_->entries) total += entry.audioBytes;
    return total;
}

int64_t SessionStore::removeAudioFiles(Entry& entry, bool deferRecordUpdate) const {
    const fs::path folder = entry.folder();
    const std::string path = entry.path();
    if (!passesLegacyCheck(folder)) return 0;
    int64_t removed = 0;
    for (const fs::directory_entry& found : listVisible(folder)) {
        if (!isAudioFile(found.path())) continue;
        std::error_code statusError;
        const fs::file_status status = found.symlink_status(statusError);
        if (statusError || status.type() != fs::file_type::regular) continue;
        const auto size = found.file_size(statusError);
        if (::unlink(found.path().c_str()) != 0) continue;
        removed += statusError ? 0 : static_cast<int64_t>(size);
    }
    if (removed == 0) return 0;
    // Known at once to whoever asks for the budget without looking again.
    entry.audioBytes = std::max<int64_t>(0, entry.audioBytes - removed);
    entry.shownAudio = false;
    index_->distrust(path);
    if (deferRecordUpdate) {
        index_->deferredRecordUpdates.insert(path);
        return removed;
    }
    if (auto metadata = fullRecord(entry)) {
        metadata->audioFileName.reset();
        try {
            save(*metadata, folder);
        } catch (const std::exception&) {
        }
    }
    return removed;
}

void SessionStore::completeDeferredRecordUpdates() const {
    const std::set<std::string> paths = std::move(index_->deferredRecordUpdates);
    index_->deferredRecordUpdates.clear();
    for (const std::string& path : paths) {
        auto found = index_->entries.find(path);
        if (found == index_->entries.end()) continue;
        const fs::path folder = found->second.folder();
        // The newest record on disk, whatever was saved since.
        try {
            SessionMetadata metadata = readRecord(folder);
            if (!metadata.audioFileName) continue;
            metadata.audioFileName.reset();
            save(metadata, folder);
        } catch (const std::exception&) {
        }
    }
}

std::vector<std::string> SessionStore::audioReclaimCandidates(Knowledge knowledge) const {
    if (knowledge == Knowledge::refreshed) refreshIndex();
    // Only what the index knows to hold recordings: a folder whose audio
    // went long ago is not opened again.
    std::vector<const Entry*> candidates;
    for (const auto& [path, entry] : index_->entries) {
        if (entry.decoded && losesAudio(entry.phase) && (entry.audioBytes > 0 || entry.shownAudio))
            candidates.push_back(&entry);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Entry* a, const Entry* b) {
        if (a->updatedAt != b->updatedAt) return a->updatedAt < b->updatedAt;
        return a->path() < b->path();
    });
    std::vector<std::string> paths;
    paths.reserve(candidates.size());
    for (const Entry* entry : candidates) paths.push_back(entry->path());
    return paths;
}

void SessionStore::enforceMaximumStorage() const {
    // Right after the pass that refreshed the index and whose removals it
    // took in: the history is not looked at a second time.
    int64_t total = currentAudioBytes(Knowledge::asKnown);
    if (total <= SessionStoreConstants::audioCap) return;
    for (const std::string& path : audioReclaimCandidates(Knowledge::asKnown)) {
        if (total <= SessionStoreConstants::audioCap) break;
        if (!pace()) return;
        auto found = index_->entries.find(path);
        if (found == index_->entries.end()) continue;
        total -= removeAudioFiles(found->second);
    }
}

void SessionStore::prune(Date now) const {
    struct Aged {
        std::string path;
        Date referenceDate;
    };
    std::vector<Aged> sessions;
    for (const Entry* entry : allStoredSessions()) sessions.push_back({entry->path(), entry->referenceDate()});
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const Aged& a, const Aged& b) { return a.referenceDate < b.referenceDate; });
    for (const Aged& aged : sessions) {
        if (!pace()) return;
        auto found = index_->entries.find(aged.path);
        if (found == index_->entries.end() || !found->second.decoded) continue;
        Entry& entry = found->second;
        const double age = now.timeIntervalSinceReferenceDate - entry.referenceDate().timeIntervalSinceReferenceDate;
        if (isFinishedPhase(entry.phase) && age > SessionStoreConstants::deletionAge) {
            deleteQuietly(entry.folder());
        } else if (losesAudio(entry.phase) && age > SessionStoreConstants::audioAge &&
                   (entry.audioBytes > 0 || entry.shownAudio)) {
            // The index, just refreshed, knows the folders that hold no
            // recording any more: the pass at every press opens none of them.
            removeAudioFiles(entry);
        }
    }
    enforceMaximumStorage();
}

void SessionStore::reclaimDeliveredAudioForNewRecording(Knowledge knowledge) const {
    for (const std::string& path : audioReclaimCandidates(knowledge)) {
        auto found = index_->entries.find(path);
        if (found != index_->entries.end()) removeAudioFiles(found->second, knowledge == Knowledge::asKnown);
    }
}

std::optional<int64_t> SessionStore::availableVolumeBytes() const {
    return volumeCapacity_(rootURL_);
}

int64_t SessionStore::availableAudioBytes(Knowledge knowledge) const {
    const int64_t room = std::max<int64_t>(0, SessionStoreConstants::audioCap - currentAudioBytes(knowledge));
    const std::optional<int64_t> capacity = volumeCapacity_(rootURL_);
    if (!capacity) return room;
    const int64_t spare = *capacity - SessionStoreConstants::freeSpaceReserve;
    if (spare < 0) return 0;
    return std::min(spare / SessionStoreConstants::freeSpaceShareDivisor, room);
}

} // namespace velmora
