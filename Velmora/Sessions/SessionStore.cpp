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

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <memory>

namespace velmora {

namespace fs = std::filesystem;
using platform::foundation::Date;
using platform::foundation::itemExists;
using platform::foundation::Uuid;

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
    const auto usableFrames =
        static_cast<int64_t>(std::ceil(CapturedAudioPolicy::minimumUsableDuration * sampleRate));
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

Date creationDate(const fs::path& url) {
    struct statx status {};
    if (::statx(AT_FDCWD, url.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) == 0 &&
        (status.stx_mask & STATX_BTIME) != 0) {
        return Date::fromTimeIntervalSince1970(static_cast<double>(status.stx_btime.tv_sec) +
                                               static_cast<double>(status.stx_btime.tv_nsec) / 1e9);
    }
    return Date::now();
}

Date referenceDate(const SessionMetadata& metadata) {
    return metadata.completedAt ? *metadata.completedAt : metadata.createdAt;
}

// The later update wins; then the own root; then the smaller path; equal
// paths keep the copy seen first (a stable sort does that).
template <class Session>
bool copyWins(const Session& a, const Session& b) {
    if (a.item.metadata.updatedAt != b.item.metadata.updatedAt) {
        return a.item.metadata.updatedAt > b.item.metadata.updatedAt;
    }
    if (a.isCurrent != b.isCurrent) return a.isCurrent;
    return standardizedPath(a.item.directoryURL) < standardizedPath(b.item.directoryURL);
}

void sortNewestFirst(std::vector<RecoveryItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const RecoveryItem& a, const RecoveryItem& b) {
        if (a.metadata.updatedAt != b.metadata.updatedAt) return a.metadata.updatedAt > b.metadata.updatedAt;
        return standardizedPath(a.directoryURL) < standardizedPath(b.directoryURL);
    });
}

bool isShown(const RecoveryItem& item) {
    const SessionMetadata& metadata = item.metadata;
    const fs::path audio =
        metadata.audioFileName ? item.directoryURL / *metadata.audioFileName : item.directoryURL / "audio.partial.caf";
    if (recordingExists(audio)) return true;
    const auto& transcript = metadata.finalTranscript ? metadata.finalTranscript : metadata.rawTranscript;
    if (hasText(transcript)) return true;
    return isMiddlePhase(metadata.phase) || metadata.phase == DictationPhase::recoverable;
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
    const int result = ::posix_fallocate(fd, 0, SessionStoreConstants::recordReserveBytes);
    ::close(fd);
    if (result != 0) ::unlink(reserve.c_str());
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

} // namespace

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
      volumeCapacity_(volumeCapacity ? std::move(volumeCapacity) : VolumeCapacityProvider(statvfsCapacity)) {}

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
        renameExclusively(entry.path(), destination);
    }
}

std::vector<SessionStore::StoredSession> SessionStore::allStoredSessions() const {
    std::vector<StoredSession> sessions;
    const std::string own = standardizedPath(rootURL_);
    for (const fs::path& root : readableRoots()) {
        const bool isCurrent = standardizedPath(root) == own;
        for (const fs::directory_entry& entry : listVisible(root)) {
            if (!isPlainDirectory(entry)) continue;
            auto json = readRecordText(entry.path());
            if (!json) continue;
            try {
                sessions.push_back({RecoveryItem{decode(*json), entry.path()}, isCurrent});
            } catch (const std::exception&) {
            }
        }
    }
    return sessions;
}

std::vector<RecoveryItem> SessionStore::allPhysicalSessionItems() const {
    std::vector<RecoveryItem> items;
    for (StoredSession& session : allStoredSessions()) items.push_back(std::move(session.item));
    sortNewestFirst(items);
    return items;
}

std::vector<RecoveryItem> SessionStore::allSessionItems() const {
    std::map<Uuid, StoredSession> best;
    for (StoredSession& session : allStoredSessions()) {
        if (!isShown(session.item)) continue;
        auto found = best.find(session.item.id());
        if (found == best.end()) {
            best.emplace(session.item.id(), std::move(session));
        } else if (copyWins(session, found->second)) {
            found->second = std::move(session);
        }
    }
    std::vector<RecoveryItem> items;
    for (auto& [id, session] : best) items.push_back(std::move(session.item));
    sortNewestFirst(items);
    return items;
}

std::vector<RecoveryItem> SessionStore::recoveryItems() const {
    std::vector<RecoveryItem> items;
    for (RecoveryItem& item : allSessionItems()) {
        if (!losesAudio(item.metadata.phase)) items.push_back(std::move(item));
    }
    return items;
}

std::optional<SessionStore::StoredSession> SessionStore::selectedStoredSession(const Uuid& id) const {
    std::vector<StoredSession> copies;
    for (StoredSession& session : allStoredSessions()) {
        if (session.item.id() == id) copies.push_back(std::move(session));
    }
    if (std::any_of(copies.begin(), copies.end(), [](const StoredSession& s) { return isShown(s.item); })) {
        std::erase_if(copies, [](const StoredSession& s) { return !isShown(s.item); });
    }
    std::optional<StoredSession> selected;
    for (StoredSession& session : copies) {
        if (!selected || copyWins(session, *selected)) selected = std::move(session);
    }
    return selected;
}

fs::path SessionStore::directoryURL(const Uuid& id) const {
    if (auto selected = selectedStoredSession(id)) return selected->item.directoryURL;
    return rootURL_ / id.uuidString();
}

void SessionStore::save(const SessionMetadata& metadata, const fs::path& directory) const {
    ensureCanMutate(directory);
    SessionMetadata written = metadata;
    if (isFinishedPhase(written.phase) && !written.completedAt) written.completedAt = Date::now();
    std::error_code error;
    if (!fs::is_directory(directory, error)) throw SessionStoreError::missingSessionDirectory(written.id);
    const std::string bytes = encode(written);
    writeDrawingOnReserve(directory,
                          [&] { platform::foundation::writeFileAtomically(bytes, directory / metadataFileName); });
    // The session has come to its end: nothing more is written for it.
    if (isFinishedPhase(written.phase)) ::unlink((directory / recordReserveFileName).c_str());
}

fs::path SessionStore::createSessionDirectory(const Uuid& id) const {
    const fs::path folder = rootURL_ / id.uuidString();
    if (::mkdir(folder.c_str(), 0700) != 0) throw platform::foundation::PosixError::fromErrno();
    ::chmod(folder.c_str(), 0700); // whatever the umask left of it
    reserveRoomForRecords(folder);
    return folder;
}

void SessionStore::saveTranscript(std::string_view text, std::string_view name, const Uuid& sessionID) const {
    const fs::path folder = directoryURL(sessionID);
    ensureCanMutate(folder);
    // The atomic write would create a missing folder; a session folder is
    // only ever made by the controller, so its absence is the error here.
    std::error_code error;
    if (!fs::is_directory(folder, error)) throw platform::foundation::PosixError(ENOENT);
    writeDrawingOnReserve(folder, [&] { platform::foundation::writeFileAtomically(text, folder / std::string(name)); });
}

fs::path SessionStore::finalizeAudio(const Uuid& sessionID) const {
    const fs::path folder = directoryURL(sessionID);
    ensureCanMutate(folder);
    const fs::path partial = folder / "audio.partial.caf";
    const fs::path final = folder / "audio.caf";
    if (recordingExists(partial)) {
        if (itemExists(final) && ::unlink(final.c_str()) != 0) throw platform::foundation::PosixError::fromErrno();
        if (::rename(partial.c_str(), final.c_str()) != 0) throw platform::foundation::PosixError::fromErrno();
        ::chmod(final.c_str(), 0600);
        return final;
    }
    if (recordingExists(final)) return final;
    throw SessionStoreError::missingAudio(sessionID);
}

void SessionStore::deleteDirectory(const fs::path& directory) const {
    ensureCanMutate(directory);
    if (!itemExists(directory)) return;
    fs::remove_all(directory);
}

void SessionStore::deleteAllCopies(const Uuid& sessionID) const {
    std::vector<fs::path> folders;
    for (const StoredSession& session : allStoredSessions()) {
        if (session.item.id() == sessionID) folders.push_back(session.item.directoryURL);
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

    for (const RecoveryItem& item : allPhysicalSessionItems()) {
        if (!isMiddlePhase(item.metadata.phase)) continue;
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

    for (const RecoveryItem& item : allPhysicalSessionItems()) {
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

void SessionStore::reconcileOrphanedSessionDirectories() const {
    for (const fs::path& root : readableRoots()) {
        for (const fs::directory_entry& entry : listVisible(root)) {
            if (!isPlainDirectory(entry)) continue;
            const auto id = Uuid::parse(entry.path().filename().string());
            if (!id) continue;
            const fs::path folder = entry.path();
            bool recordingLive = false;
            const auto folderLock = RecordingLock::tryTake(folder, &recordingLive);
            if (recordingLive) continue;
            const fs::path metadataURL = folder / metadataFileName;
            if (auto json = readRecordText(folder)) {
                try {
                    decode(*json);
                    continue;
                } catch (const std::exception&) {
                }
            }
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

int64_t SessionStore::currentAudioBytes() const {
    int64_t total = 0;
    for (const fs::path& root : readableRoots()) {
        std::error_code error;
        fs::recursive_directory_iterator it(root, error);
        if (error) continue;
        for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            if (!isAudioFile(it->path())) continue;
            std::error_code statusError;
            const fs::file_status status = it->symlink_status(statusError);
            if (statusError || status.type() != fs::file_type::regular) continue;
            const auto size = it->file_size(statusError);
            if (!statusError) total += static_cast<int64_t>(size);
        }
    }
    return total;
}

int64_t SessionStore::removeAudioFiles(const RecoveryItem& item) const {
    if (!passesLegacyCheck(item.directoryURL)) return 0;
    std::error_code error;
    fs::directory_iterator probe(item.directoryURL, error);
    if (error) return 0;
    int64_t removed = 0;
    for (const fs::directory_entry& entry : listVisible(item.directoryURL)) {
        if (!isAudioFile(entry.path())) continue;
        std::error_code statusError;
        const fs::file_status status = entry.symlink_status(statusError);
        if (statusError || status.type() != fs::file_type::regular) continue;
        const auto size = entry.file_size(statusError);
        if (::unlink(entry.path().c_str()) != 0) continue;
        removed += statusError ? 0 : static_cast<int64_t>(size);
    }
    if (removed > 0) {
        SessionMetadata metadata = item.metadata;
        metadata.audioFileName.reset();
        try {
            save(metadata, item.directoryURL);
        } catch (const std::exception&) {
        }
    }
    return removed;
}

std::vector<RecoveryItem> SessionStore::audioReclaimCandidates() const {
    std::vector<RecoveryItem> candidates;
    for (RecoveryItem& item : allPhysicalSessionItems()) {
        if (losesAudio(item.metadata.phase)) candidates.push_back(std::move(item));
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const RecoveryItem& a, const RecoveryItem& b) {
        return a.metadata.updatedAt < b.metadata.updatedAt;
    });
    return candidates;
}

void SessionStore::enforceMaximumStorage() const {
    int64_t total = currentAudioBytes();
    if (total <= SessionStoreConstants::audioCap) return;
    for (const RecoveryItem& item : audioReclaimCandidates()) {
        if (total <= SessionStoreConstants::audioCap) break;
        total -= removeAudioFiles(item);
    }
}

void SessionStore::prune(Date now) const {
    std::vector<RecoveryItem> items = allPhysicalSessionItems();
    std::stable_sort(items.begin(), items.end(), [](const RecoveryItem& a, const RecoveryItem& b) {
        return referenceDate(a.metadata) < referenceDate(b.metadata);
    });
    for (const RecoveryItem& item : items) {
        const double age =
            now.timeIntervalSinceReferenceDate - referenceDate(item.metadata).timeIntervalSinceReferenceDate;
        if (isFinishedPhase(item.metadata.phase) && age > SessionStoreConstants::deletionAge) {
            deleteQuietly(item.directoryURL);
        } else if (losesAudio(item.metadata.phase) && age > SessionStoreConstants::audioAge) {
            removeAudioFiles(item);
        }
    }
    enforceMaximumStorage();
}

void SessionStore::reclaimDeliveredAudioForNewRecording() const {
    for (const RecoveryItem& item : audioReclaimCandidates()) removeAudioFiles(item);
}

int64_t SessionStore::availableAudioBytes() const {
    const int64_t room = std::max<int64_t>(0, SessionStoreConstants::audioCap - currentAudioBytes());
    const std::optional<int64_t> capacity = volumeCapacity_(rootURL_);
    if (!capacity) return room;
    const int64_t spare = *capacity - SessionStoreConstants::freeSpaceReserve;
    if (spare < 0) return 0;
    return std::min(spare / SessionStoreConstants::freeSpaceShareDivisor, room);
}

} // namespace velmora
