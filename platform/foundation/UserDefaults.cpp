#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Base64.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/Uuid.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace platform::foundation {

namespace {

constexpr std::string_view preferencesFileName = "preferences.json";

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

} // namespace

// One domain's file and what was read of it, shared by every store of this
// process that names the same file.
struct UserDefaults::Domain {
    std::filesystem::path file;
    std::mutex lock;
    bool loaded = false;
    // The file was read as a domain (one that had none has nothing to give).
    bool fileWasRead = false;
    JsonValue::Object values;
    // The keys this process set or removed since the file last took them:
    // a write brings only these into the file as it then stands, so that
    // what other writers stored meanwhile stays.
    std::set<std::string, std::less<>> changed;
    // What memory held under each changed key before this process changed
    // it, nothing for a key it did not hold: a file that holds something
    // else there now was changed by another writer, and the write then
    // brings in this process's own edits rather than its whole value.
    std::map<std::string, std::optional<JsonValue>, std::less<>> changedFrom;
    std::optional<SetAsideFile> setAside;
    // False while a file that could not be read stays in place: what memory
    // holds beside the changes is only the defaults, never the user's.
    bool writable = true;
    bool lastWriteFailed = false;
    // Values to copy aside before their first change, and copies waiting to
    // be written: the key, the value and the copy's file.
    JsonValue::Object keptBeforeReplacing;
    struct PendingCopy {
        std::string key;
        JsonValue value;
        std::filesystem::path file;
    };
    std::vector<PendingCopy> pendingCopies;
};

namespace {

std::mutex& diagnosticsLock() {
    static std::mutex lock;
    return lock;
}

std::function<void(const std::string&)>& diagnosticsHandler() {
    static std::function<void(const std::string&)> handler;
    return handler;
}

void tell(const std::string& line) {
    std::lock_guard guard(diagnosticsLock());
    if (diagnosticsHandler()) {
        diagnosticsHandler()(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// The live domains by file, so that two stores of one process never write
// each other's changes away. A domain lives as long as a store holds it.
std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::weak_ptr<UserDefaults::Domain>>& registry() {
    static std::map<std::string, std::weak_ptr<UserDefaults::Domain>> domains;
    return domains;
}

std::shared_ptr<UserDefaults::Domain> sharedDomain(const std::filesystem::path& file) {
    const std::string key = file.lexically_normal().string();
    std::lock_guard guard(registryLock());
    auto& domains = registry();
    for (auto entry = domains.begin(); entry != domains.end();) {
        entry = entry->second.expired() ? domains.erase(entry) : std::next(entry);
    }
    if (auto found = domains.find(key); found != domains.end()) {
        if (auto domain = found->second.lock()) return domain;
    }
    auto domain = std::make_shared<UserDefaults::Domain>();
    domain->file = file;
    domains[key] = domain;
    return domain;
}

std::shared_ptr<UserDefaults::Domain> liveDomain(const std::filesystem::path& file) {
    std::lock_guard guard(registryLock());
    const auto found = registry().find(file.lexically_normal().string());
    return found == registry().end() ? nullptr : found->second.lock();
}

std::string reasonFor(const PosixError& error) {
    switch (error.code()) {
    case EISDIR:
        return "it is a folder";
    case EINVAL:
        return "it is no regular file";
    case EFBIG:
        return "it holds more than " + std::to_string(UserDefaults::maximumFileBytes) + " bytes";
    case EWOULDBLOCK:
        return "another program kept it locked";
    default:
        return error.what();
    }
}

// Failures that say nothing about the file itself: it stays where it is.
bool saysNothingAboutTheFile(int code) {
    return code == ENOTDIR || code == EMFILE || code == ENFILE || code == ENOMEM || code == ENAMETOOLONG;
}

std::filesystem::path besideFile(const std::filesystem::path& file, std::string_view kind) {
    return file.parent_path() / ("preferences." + std::string(kind) + "-" + Uuid::random().uuidString() + ".json");
}

// How long a write waits for another process to finish with the file.
constexpr auto lockWait = std::chrono::seconds(2);
constexpr auto lockPoll = std::chrono::milliseconds(10);

// Keeps the processes that share a domain's file from reading it half
// written and from writing it at the same time: an exclusive flock on
// "preferences.lock" beside it. A reader takes only a lock file that is
// there already, so that reading leaves nothing behind. Where no lock file
// can be had (a folder its user cannot write), the file is used unlocked,
// as it is on a volume without locks.
class DomainFileLock {
public:
    DomainFileLock(const std::filesystem::path& file, bool create) {
        const std::filesystem::path path = file.parent_path() / "preferences.lock";
        const LockTarget target = create ? LockTarget::file : LockTarget::existingFile;
        const auto deadline = std::chrono::steady_clock::now() + lockWait;
        for (;;) {
            FileLockAttempt attempt = FileLock::tryTake(path, target);
            if (attempt.lock) {
                lock_ = std::move(attempt.lock);
                return;
            }
            // No lock file yet, or a volume without locks: nobody to wait for.
            if (!attempt.heldElsewhere()) return;
            if (std::chrono::steady_clock::now() >= deadline) {
                timedOut_ = true;
                return;
            }
            std::this_thread::sleep_for(lockPoll);
        }
    }

    // Another process held the lock for the whole wait.
    bool timedOut() const { return timedOut_; }

private:
    std::optional<FileLock> lock_;
    bool timedOut_ = false;
};

// What the domain's file holds right now.
struct FileRead {
    enum class Kind { object, missing, damaged };
    Kind kind = Kind::missing;
    JsonValue::Object values;
    // Why a damaged file could not be read, the system's error (0 when the
    // content is at fault), and whether it may be set aside.
    std::string reason;
    int code = 0;
    bool movable = true;
};

FileRead readDomainFile(const std::filesystem::path& file) {
    FileRead read;
    try {
        JsonValue document =
            parseJson(readRegularFileContents(file, UserDefaults::maximumFileBytes, SymbolicLinks::follow));
        if (JsonValue::Object* values = document.asObject()) {
            read.kind = FileRead::Kind::object;
            read.values = std::move(*values);
            return read;
        }
        read.reason = "it holds no JSON object";
    } catch (const PosixError& error) {
        if (error.code() == ENOENT) return read;
        read.reason = reasonFor(error);
        read.code = error.code();
        read.movable = !saysNothingAboutTheFile(error.code());
    } catch (const JsonDecodingError& error) {
        read.reason = "it is no JSON document: " + error.debugDescription();
    }
    read.kind = FileRead::Kind::damaged;
    return read;
}

// Moves the damaged item under the file's name aside. The name is moved,
// whatever it names: a link is set aside as a link, and nothing it leads to
// is touched. Nothing, with the reason told, when it cannot be moved.
std::optional<std::filesystem::path> setAsideDamaged(const std::filesystem::path& file, std::string& reason) {
    const std::filesystem::path destination = besideFile(file, "corrupt");
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return destination;
    }
    reason += std::string("; it could not be set aside: ") + PosixError::fromErrno().what();
    return std::nullopt;
}

// Reads the domain's file once; what cannot be read as a domain is set aside.
void load(UserDefaults::Domain& domain) {
    if (domain.loaded) return;
    domain.loaded = true;
    FileRead read;
    {
        const DomainFileLock lock(domain.file, false);
        read = readDomainFile(domain.file);
    }
    if (read.kind == FileRead::Kind::missing) return;
    if (read.kind == FileRead::Kind::object) {
        domain.values = std::move(read.values);
        domain.fileWasRead = true;
        return;
    }

    UserDefaults::SetAsideFile setAside{domain.file, std::nullopt, read.reason};
    if (read.movable) setAside.setAsideAs = setAsideDamaged(domain.file, setAside.reason);
    domain.writable = setAside.setAsideAs.has_value();
    domain.setAside = setAside;
    if (setAside.setAsideAs) {
        tell("Preferences: " + domain.file.string() + " could not be read (" + setAside.reason +
             "); it was set aside as " + setAside.setAsideAs->string() + " and the defaults apply.");
    } else {
        tell("Preferences: " + domain.file.string() + " could not be read (" + setAside.reason +
             "); the defaults apply, and changes are kept only until the program ends.");
    }
}

// The regular file a write replaces: the domain's name, or the file its
// symbolic links lead to, which may not exist yet.
std::filesystem::path replacedFile(const std::filesystem::path& file) {
    std::filesystem::path target = file;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(target.c_str(), &status) != 0) {
            if (errno == ENOENT) return target;
            throw PosixError::fromErrno();
        }
        if (S_ISREG(status.st_mode)) return target;
        if (!S_ISLNK(status.st_mode)) throw PosixError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        std::error_code error;
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error) throw PosixError(error.value());
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    throw PosixError(ELOOP);
}

// Overwrites the very file `expected` describes, which stays the same file:
// its other names, mode, owner and extended attributes stay with it. The
// new bytes go over the old ones before the rest is cut, so the file is
// never empty on the way.
void writeInPlace(std::string_view bytes, const std::filesystem::path& target, const struct stat& expected) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw PosixError::fromErrno();
    const auto fail = [&](PosixError error) {
        ::close(fd);
        return error;
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw fail(PosixError::fromErrno());
    // Something else came under the name since it was looked at.
    if (!S_ISREG(status.st_mode) || status.st_dev != expected.st_dev || status.st_ino != expected.st_ino) {
        throw fail(PosixError(EAGAIN));
    }
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw fail(n == 0 ? PosixError(EIO) : PosixError::fromErrno());
        written += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) throw fail(PosixError::fromErrno());
    if (::fsync(fd) != 0) throw fail(PosixError::fromErrno());
    if (::close(fd) != 0) throw PosixError::fromErrno();
}

// Puts `bytes` in the domain's file. A file of a single name is replaced
// atomically and keeps its mode and owner; where the file has other names
// (hard links), or its owner cannot be kept, it is overwritten in place, the
// one way its other names see the change. A file reached through symbolic
// links is written where it lies, in a folder that is the user's.
void publish(std::string_view bytes, const std::filesystem::path& file) {
    const std::filesystem::path target = replacedFile(file);
    AtomicWriteOptions options;
    options.privateFolder = target == file;
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) {
        if (errno != ENOENT) throw PosixError::fromErrno();
        writeFileAtomically(bytes, target, options);
        return;
    }
    if (status.st_nlink > 1) {
        writeInPlace(bytes, target, status);
        return;
    }
    options.mode = status.st_mode & 07777;
    options.owner = status.st_uid;
    options.group = status.st_gid;
    try {
        writeFileAtomically(bytes, target, options);
    } catch (const PosixError& error) {
        if (error.code() != EPERM) throw;
        writeInPlace(bytes, target, status);
    }
}

// Bytes kept with setData are one value, never a map of members.
bool isDataValue(const JsonValue& value);

// One key's value for the file, when another writer changed it since this
// process last took it from memory: this process's own edits (from `base`
// to `ours`) made to the value as it stands (`theirs`). A list keeps its
// stored entries and order, less the entries this process removed, plus
// the ones it added; a map keeps its stored members but those this process
// set or removed. Where the two cannot be told apart (other kinds, or one
// member changed by both), this process's value wins and `replacesStored`
// is set so that the stored value is copied aside first.
struct MergedValue {
    std::optional<JsonValue> value;
    bool replacesStored = false;
};

std::size_t occurrences(const JsonValue::Array& entries, const JsonValue& entry) {
    return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
}

JsonValue::Array mergedEntries(const JsonValue::Array& base, const JsonValue::Array& ours,
                               const JsonValue::Array& theirs) {
    JsonValue::Array merged = theirs;
    // Removed here: as many of its occurrences as this process removed, the
    // last ones first.
    for (const JsonValue& entry : base) {
        const std::size_t before = occurrences(base, entry);
        const std::size_t now = occurrences(ours, entry);
        if (now >= before) continue;
        std::size_t excess = occurrences(merged, entry) - std::min(occurrences(merged, entry), now);
        excess = std::min(excess, before - now);
        for (auto at = merged.end(); excess > 0 && at != merged.begin();) {
            --at;
            if (*at != entry) continue;
            at = merged.erase(at);
            --excess;
        }
    }
    // Added here: appended in this process's order, unless the other writer
    // added the same already.
    for (const JsonValue& entry : ours) {
        const std::size_t wanted = occurrences(ours, entry);
        if (occurrences(base, entry) >= wanted) continue;
        if (occurrences(merged, entry) < wanted) merged.push_back(entry);
    }
    return merged;
}

MergedValue mergedValue(const std::optional<JsonValue>& base, const std::optional<JsonValue>& ours,
                        const JsonValue& theirs) {
    const auto kindOf = [](const std::optional<JsonValue>& value, const JsonValue& like) {
        if (!value) return true;
        if (like.asArray()) return value->asArray() != nullptr;
        return value->asObject() != nullptr && !isDataValue(*value);
    };
    const bool mergeable = ours && (theirs.asArray() || (theirs.asObject() && !isDataValue(theirs))) &&
                           kindOf(base, theirs) && kindOf(ours, theirs);
    if (!mergeable) return {ours, true};
    if (theirs.asArray()) {
        const JsonValue::Array none;
        return {JsonValue(mergedEntries(base ? *base->asArray() : none, *ours->asArray(), *theirs.asArray())), false};
    }
    const JsonValue::Object none;
    const JsonValue::Object& before = base ? *base->asObject() : none;
    const JsonValue::Object& after = *ours->asObject();
    JsonValue::Object merged = *theirs.asObject();
    bool replacesStored = false;
    const auto apply = [&](const std::string& name) {
        const auto was = before.find(name);
        const auto now = after.find(name);
        const auto stored = merged.find(name);
        const bool hadIt = was != before.end(), hasIt = now != after.end(), stores = stored != merged.end();
        if (hadIt == hasIt && (!hasIt || was->second == now->second)) return;
        const bool storedAsBefore = hadIt == stores && (!stores || stored->second == was->second);
        const bool storedAsNow = hasIt == stores && (!stores || stored->second == now->second);
        if (!storedAsBefore && !storedAsNow) replacesStored = true;
        if (hasIt) {
            merged.insert_or_assign(name, now->second);
        } else if (stores) {
            merged.erase(stored);
        }
    };
    for (const auto& member : before) apply(member.first);
    for (const auto& member : after) {
        if (!before.contains(member.first)) apply(member.first);
    }
    return {JsonValue(std::move(merged)), replacesStored};
}

// What a removed key amounts to for a merge: an empty list where `like` is
// a list, an empty map where it is a map, and for any other value a value
// no merge takes (so that `like` wins).
JsonValue emptyValueLike(const JsonValue& like) {
    if (like.asArray()) return JsonValue(JsonValue::Array{});
    if (like.asObject() && !isDataValue(like)) return JsonValue(JsonValue::Object{});
    return JsonValue(nullptr);
}

bool isEmptyContainer(const JsonValue& value) {
    if (const JsonValue::Array* entries = value.asArray()) return entries->empty();
    if (const JsonValue::Object* members = value.asObject()) return members->empty();
    return false;
}

// Brings the file up to the changes memory holds, copies kept aside first.
// The file is read again under the lock and only the changed keys are
// written into it. Memory keeps what this process read and changed: reads
// stay as they were, whatever other writers stored.
void writeDomain(UserDefaults::Domain& domain) {
    for (auto copy = domain.pendingCopies.begin(); copy != domain.pendingCopies.end();) {
        try {
            JsonValue::Object kept;
            kept.emplace(copy->key, copy->value);
            writeFileAtomically(writeJson(JsonValue(std::move(kept))), copy->file);
            tell("Preferences: the stored \"" + copy->key + "\", which could not be used as it stands, was copied to " +
                 copy->file.string() + " before its first change.");
            copy = domain.pendingCopies.erase(copy);
        } catch (const std::exception& error) {
            tell("Preferences: the stored \"" + copy->key + "\" could not be copied to " + copy->file.string() + " (" +
                 error.what() + "); " + domain.file.string() +
                 " is not written until it is, and changes are kept in memory.");
            return;
        }
    }
    if (!domain.writable || domain.changed.empty()) return;
    try {
        createPrivateDirectories(domain.file.parent_path());
        const DomainFileLock lock(domain.file, true);
        if (lock.timedOut()) throw PosixError(EWOULDBLOCK);
        FileRead now = readDomainFile(domain.file);
        JsonValue::Object merged;
        switch (now.kind) {
        case FileRead::Kind::object:
            merged = std::move(now.values);
            break;
        case FileRead::Kind::missing:
            break;
        case FileRead::Kind::damaged: {
            // Damaged since it was read: kept aside like a damaged file at
            // the start, and memory, which holds what was read then, written.
            if (!now.movable) throw PosixError(now.code);
            const std::optional<std::filesystem::path> setAsideAs = setAsideDamaged(domain.file, now.reason);
            if (!setAsideAs) throw std::runtime_error(now.reason);
            tell("Preferences: " + domain.file.string() + " could no longer be read (" + now.reason +
                 "); it was set aside as " + setAsideAs->string() + " and what was read before is written again.");
            merged = domain.values;
            break;
        }
        }
        JsonValue::Object replacedStored;
        std::vector<std::string> restoredKeys;
        for (const std::string& key : domain.changed) {
            std::optional<JsonValue> ours;
            if (const auto value = domain.values.find(key); value != domain.values.end()) ours = value->second;
            const auto stored = merged.find(key);
            const auto from = domain.changedFrom.find(key);
            const std::optional<JsonValue> base = from == domain.changedFrom.end() ? ours : from->second;
            std::optional<JsonValue> written = ours;
            // Stored as this process last had it, or as it has it now: no
            // other writer's change to keep.
            const bool storedAsBase = stored == merged.end() ? !base : base && stored->second == *base;
            const bool storedAsOurs = stored == merged.end() ? !ours : ours && stored->second == *ours;
            if (!storedAsBase && !storedAsOurs && stored != merged.end() && now.kind == FileRead::Kind::object) {
                MergedValue result = mergedValue(base, ours, stored->second);
                if (result.replacesStored) replacedStored.insert_or_assign(key, stored->second);
                written = std::move(result.value);
            } else if (!storedAsBase && !storedAsOurs && stored == merged.end()) {
                // Removed elsewhere (the key, or the whole file): a hand edit
                // like any other. A list or a map keeps only what this process
                // added or changed since; any other value is this process's
                // again, and that is said.
                MergedValue result = mergedValue(base, ours, emptyValueLike(*ours));
                if (result.replacesStored) restoredKeys.push_back(key);
                written = std::move(result.value);
                if (written && isEmptyContainer(*written)) written.reset();
            }
            if (written) {
                merged.insert_or_assign(key, std::move(*written));
            } else if (stored != merged.end()) {
                merged.erase(stored);
            }
        }
        // Another writer's value that this change replaces is kept beside the
        // file first, and the write waits for the copy.
        if (!replacedStored.empty()) {
            const std::filesystem::path copy = besideFile(domain.file, "replaced");
            writeFileAtomically(writeJson(JsonValue(replacedStored)), copy);
            std::string keys;
            for (const auto& entry : replacedStored) keys += (keys.empty() ? "\"" : ", \"") + entry.first + "\"";
            tell("Preferences: " + keys + " in " + domain.file.string() +
                 " changed elsewhere since this program read it; the stored value was copied to " + copy.string() +
                 " before this program's change replaced it.");
        }
        const std::string bytes = writeJson(JsonValue(merged));
        if (bytes.size() > UserDefaults::maximumFileBytes) throw PosixError(EFBIG);
        publish(bytes, domain.file);
        if (!restoredKeys.empty()) {
            std::string keys;
            for (const std::string& key : restoredKeys) keys += (keys.empty() ? "\"" : ", \"") + key + "\"";
            tell("Preferences: " + keys + " had been removed from " + domain.file.string() +
                 " since this program read it; this program's change stored it again.");
        }
        domain.changed.clear();
        domain.changedFrom.clear();
        domain.fileWasRead = true;
        if (domain.lastWriteFailed) tell("Preferences: " + domain.file.string() + " is written again.");
        domain.lastWriteFailed = false;
    } catch (const std::exception& error) {
        if (!domain.lastWriteFailed) {
            const auto* posix = dynamic_cast<const PosixError*>(&error);
            tell("Preferences: " + domain.file.string() + " could not be written (" +
                 (posix ? reasonFor(*posix) : error.what()) + "); changes are kept in memory.");
        }
        domain.lastWriteFailed = true;
    }
}

// Before a kept value changes, its copy is due.
void noteChange(UserDefaults::Domain& domain, std::string_view key) {
    domain.changed.emplace(key);
    if (!domain.changedFrom.contains(key)) {
        const auto held = domain.values.find(key);
        domain.changedFrom.emplace(std::string(key),
                                   held == domain.values.end() ? std::nullopt : std::optional<JsonValue>(held->second));
    }
    const auto kept = domain.keptBeforeReplacing.find(key);
    if (kept == domain.keptBeforeReplacing.end()) return;
    domain.pendingCopies.push_back({kept->first, kept->second, besideFile(domain.file, "skipped")});
    domain.keptBeforeReplacing.erase(kept);
}

} // namespace

UserDefaults::UserDefaults(std::string domainName) : UserDefaults(std::move(domainName), userConfigurationFolder()) {}

UserDefaults::UserDefaults(std::string domainName, std::filesystem::path configurationFolder)
    : domainName_(std::move(domainName)), configurationFolder_(std::move(configurationFolder)) {
    if (!isValidDomainName(domainName_)) {
        throw std::invalid_argument("\"" + domainName_ + "\" cannot name a preferences domain");
    }
    domain_ = sharedDomain(fileURL(domainName_));
}

UserDefaults::~UserDefaults() = default;

void UserDefaults::setDiagnosticsHandler(std::function<void(const std::string& line)> handler) {
    std::lock_guard guard(diagnosticsLock());
    diagnosticsHandler() = std::move(handler);
}

std::filesystem::path UserDefaults::userConfigurationFolder() {
    // Relative values are invalid by the XDG rules and must be ignored.
    if (const char* configured = std::getenv("XDG_CONFIG_HOME"); configured && *configured == '/') return configured;
    return homeFolder() / ".config";
}

bool UserDefaults::isValidDomainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::filesystem::path UserDefaults::fileURL(std::string_view domainName) const {
    return configurationFolder_ / std::string(domainName) / std::string(preferencesFileName);
}

std::optional<JsonValue> UserDefaults::object(std::string_view key) const {
    std::lock_guard guard(domain_->lock);
    load(*domain_);
    auto found = domain_->values.find(key);
    if (found == domain_->values.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value || !value->asString()) return std::nullopt;
    return *value->asString();
}

namespace {

constexpr std::string_view dataTypeMember = "$type";
constexpr std::string_view dataTypeName = "data";
constexpr std::string_view dataBytesMember = "$base64";

// The Base64 text of the stored form of bytes, or nullptr for any other value.
const std::string* dataMember(const JsonValue& value) {
    const JsonValue::Object* object = value.asObject();
    if (!object || object->size() != 2) return nullptr;
    const JsonValue* type = value.find(dataTypeMember);
    if (!type || !type->asString() || *type->asString() != dataTypeName) return nullptr;
    const JsonValue* bytes = value.find(dataBytesMember);
    return bytes ? bytes->asString() : nullptr;
}

bool isDataValue(const JsonValue& value) {
    return dataMember(value) != nullptr;
}

} // namespace

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value || !value->asBool()) return std::nullopt;
    return *value->asBool();
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value) return std::nullopt;
    if (const std::int64_t* number = value->asSignedInteger()) return *number;
    if (const std::uint64_t* number = value->asUnsignedInteger()) {
        if (*number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(*number);
        }
        return std::nullopt;
    }
    if (const double* number = value->asDouble()) {
        // -2^63 is exact as a double, 2^63 is the first value past the range.
        constexpr double limit = 9223372036854775808.0;
        if (std::isfinite(*number) && std::trunc(*number) == *number && *number >= -limit && *number < limit) {
            return static_cast<std::int64_t>(*number);
        }
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value) return std::nullopt;
    if (const double* number = value->asDouble()) return *number;
    if (const std::int64_t* number = value->asSignedInteger()) return static_cast<double>(*number);
    if (const std::uint64_t* number = value->asUnsignedInteger()) return static_cast<double>(*number);
    return std::nullopt;
}

std::optional<JsonValue::Array> UserDefaults::array(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value || !value->asArray()) return std::nullopt;
    return std::move(*value->asArray());
}

std::optional<JsonValue::Object> UserDefaults::dictionary(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value || !value->asObject() || dataMember(*value)) return std::nullopt;
    return std::move(*value->asObject());
}

std::optional<std::string> UserDefaults::data(std::string_view key) const {
    std::optional<JsonValue> value = object(key);
    if (!value) return std::nullopt;
    const std::string* encoded = dataMember(*value);
    if (!encoded) return std::nullopt;
    return base64Decoded(*encoded);
}

void UserDefaults::set(const std::map<std::string, std::string>& value, std::string_view key) {
    JsonValue::Object members;
    for (const auto& [name, text] : value) members.emplace(name, text);
    set(JsonValue(std::move(members)), key);
}

void UserDefaults::setData(std::string_view bytes, std::string_view key) {
    JsonValue::Object wrapper;
    wrapper.emplace(std::string(dataTypeMember), std::string(dataTypeName));
    wrapper.emplace(std::string(dataBytesMember), base64Encoded(bytes));
    set(JsonValue(std::move(wrapper)), key);
}

void UserDefaults::set(const JsonValue& value, std::string_view key) {
    std::lock_guard guard(domain_->lock);
    load(*domain_);
    const auto found = domain_->values.find(key);
    if (found == domain_->values.end() || found->second != value) {
        noteChange(*domain_, key);
        domain_->values.insert_or_assign(std::string(key), value);
    }
    // Also when nothing changed: changes that could not be written yet are
    // tried again.
    writeDomain(*domain_);
}

void UserDefaults::set(const std::vector<std::string>& value, std::string_view key) {
    JsonValue::Array array(value.begin(), value.end());
    set(JsonValue(std::move(array)), key);
}

void UserDefaults::removeObject(std::string_view key) {
    std::lock_guard guard(domain_->lock);
    load(*domain_);
    if (const auto found = domain_->values.find(key); found != domain_->values.end()) {
        noteChange(*domain_, key);
        domain_->values.erase(found);
    }
    writeDomain(*domain_);
}

std::set<std::string> UserDefaults::takeChangesFromFile() {
    std::lock_guard guard(domain_->lock);
    Domain& domain = *domain_;
    if (!domain.loaded) {
        load(domain);
        return {};
    }
    // A file left in place because it could not be read is never taken in.
    if (!domain.writable) return {};
    FileRead now;
    {
        const DomainFileLock lock(domain.file, false);
        now = readDomainFile(domain.file);
    }
    // An editor between its writes, or a damage that the next write of this
    // process sets aside: what memory holds stays.
    if (now.kind == FileRead::Kind::damaged) return {};
    std::set<std::string> changed;
    JsonValue::Object removed;
    for (const auto& [key, value] : domain.values) {
        if (domain.changed.contains(key)) continue;
        const auto stored = now.values.find(key);
        if (stored == now.values.end()) {
            removed.emplace(key, value);
            changed.insert(key);
        } else if (stored->second != value) {
            changed.insert(key);
        }
    }
    for (const auto& [key, value] : now.values) {
        if (!domain.changed.contains(key) && !domain.values.contains(key)) changed.insert(key);
    }
    if (!removed.empty()) {
        std::string keys;
        for (const auto& entry : removed) keys += (keys.empty() ? "\"" : ", \"") + entry.first + "\"";
        const std::filesystem::path copy = besideFile(domain.file, "removed");
        try {
            writeFileAtomically(writeJson(JsonValue(removed)), copy);
            tell("Preferences: " + keys + (removed.size() > 1 ? " were" : " was") + " removed from " +
                 domain.file.string() + " while this program ran; what it held was copied to " + copy.string() + ".");
        } catch (const std::exception& error) {
            tell("Preferences: " + keys + (removed.size() > 1 ? " were" : " was") + " removed from " +
                 domain.file.string() + " while this program ran; what it held could not be copied to " +
                 copy.string() + " (" + error.what() + ").");
        }
    }
    for (const std::string& key : changed) {
        // A value kept for a copy before its first change has been changed
        // by its owner meanwhile.
        domain.keptBeforeReplacing.erase(key);
        if (const auto stored = now.values.find(key); stored != now.values.end()) {
            domain.values.insert_or_assign(key, stored->second);
        } else {
            domain.values.erase(key);
        }
    }
    domain.fileWasRead = now.kind == FileRead::Kind::object;
    return changed;
}

bool UserDefaults::hasUnwrittenChanges() const {
    std::lock_guard guard(domain_->lock);
    return !domain_->changed.empty();
}

void UserDefaults::keepCopyBeforeReplacing(std::string_view key) {
    std::lock_guard guard(domain_->lock);
    load(*domain_);
    const auto found = domain_->values.find(key);
    if (found == domain_->values.end() || domain_->keptBeforeReplacing.contains(key)) return;
    domain_->keptBeforeReplacing.emplace(found->first, found->second);
}

std::optional<UserDefaults::SetAsideFile> UserDefaults::setAsideFile() const {
    std::lock_guard guard(domain_->lock);
    load(*domain_);
    return domain_->setAside;
}

std::optional<JsonValue::Object> UserDefaults::persistentDomain(std::string_view domainName) const {
    if (!isValidDomainName(domainName)) return std::nullopt;
    const std::filesystem::path file = fileURL(domainName);
    if (const std::shared_ptr<Domain> domain = domainName == domainName_ ? domain_ : liveDomain(file)) {
        std::lock_guard guard(domain->lock);
        load(*domain);
        if (!domain->fileWasRead && domain->values.empty()) return std::nullopt;
        return domain->values;
    }
    // Read as a domain of this process reads its file: under the lock of its
    // writers, so that a write in place is never seen half done.
    const DomainFileLock lock(file, false);
    FileRead read = readDomainFile(file);
    if (read.kind != FileRead::Kind::object) return std::nullopt;
    return std::move(read.values);
}

} // namespace platform::foundation
