/*
 * Tells whether the former application can still touch its data and, once it cannot, carries its
 * preferences and folders over to the current names. The answer comes from a replaceable probe, by
 * default a scan of /proc and of the desktop entry folders. A folder moves by a single rename
 * under two locks, one inside the process and one on a file beside the target. The caller gets
 * back the path to use, which is still the former one when a lock or the rename fails and only
 * that folder holds data.
 */
#include "Velmora/Sessions/VelmoraBrandMigration.h"

#include "platform/foundation/FileContents.h"
#include "platform/foundation/StandardDirectories.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetModelReadyMarker.h"
#include "worker-protocol/ParakeetRuntimeContract.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Never destroyed: the history's storage thread may still ask while the
// process ends.
std::mutex& probeLock() {
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

// Use the reference only while probeLock() is held, since setLegacyApplicationProbe() assigns to
// the same object.
LegacyApplicationProbe& currentProbe() {
    static LegacyApplicationProbe* const probe = new LegacyApplicationProbe(LegacyApplicationProbe::system());
    return *probe;
}

// Copies the probe so that its functions run after the lock is released: a slow scan then holds up
// no thread that sets or reads the probe.
LegacyApplicationProbe probeSnapshot() {
    std::lock_guard guard(probeLock());
    return currentProbe();
}

// Serialises every directory move inside the process; the lock file does
// the same across processes.
std::mutex& inProcessMigrationLock() {
    static std::mutex lock;
    return lock;
}

// A path that is missing or cannot be examined counts as no directory instead of throwing.
bool isDirectory(const fs::path& url) {
    std::error_code error;
    return fs::is_directory(url, error);
}

std::vector<fs::path> applicationFolders() {
    std::vector<fs::path> folders;
    try {
        folders.push_back(platform::foundation::applicationSupportDirectory() / "applications");
    } catch (const std::exception&) {
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // The test is <= so that the part after the last colon is read too. For "/a:/b" the parts
    // start at 0 and 3; start then becomes 6, past the size of 5, and the loop ends.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        fs::path folder = list.substr(start, end - start);
        // Drops empty parts and relative paths, which would otherwise be looked up from the
        // working directory.
        if (folder.is_absolute()) folders.push_back(folder / "applications");
        start = end + 1;
    }
    return folders;
}

bool systemLegacyApplicationIsInstalled() {
    const std::string entry = std::string(VelmoraBrandMigration::legacyBundleIdentifier) + ".desktop";
    for (const fs::path& folder : applicationFolders()) {
        std::error_code error;
        if (fs::exists(folder / entry, error)) return true;
    }
    return false;
}

// A process can end between the listing and this read, so a failure is an ordinary empty answer.
std::optional<std::string> processFile(const fs::path& processFolder, const char* name) {
    try {
        return platform::foundation::readRegularFileContents(processFolder / name,
                                                             VelmoraBrandMigration::maximumProcessStatusBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The real and effective user of a process, from the "Uid:" line of its
// status.
std::optional<std::pair<uid_t, uid_t>> processUsers(const fs::path& processFolder) {
    const std::optional<std::string> status = processFile(processFolder, "status");
    if (!status) return std::nullopt;
    const std::size_t line = status->find("\nUid:");
    if (line == std::string::npos) return std::nullopt;
    // The five characters skipped are the newline and "Uid:". Should no newline close the line,
    // the count stays huge and substr takes the rest of the text.
    std::istringstream fields(status->substr(line + 5, status->find('\n', line + 1) - line - 5));
    unsigned long long real = 0, effective = 0;
    if (!(fields >> real >> effective)) return std::nullopt;
    return std::pair{static_cast<uid_t>(real), static_cast<uid_t>(effective)};
}

// The login session a process belongs to; nothing where the kernel keeps
// none for it (no audit, or started outside any login).
std::optional<std::uint32_t> loginSession(const fs::path& processFolder) {
    const std::optional<std::string> text = processFile(processFolder, "sessionid");
    if (!text) return std::nullopt;
    std::uint32_t session = 0;
    const char* end = text->data() + text->size();
    if (!text->empty() && text->back() == '\n') --end;
    const auto [last, error] = std::from_chars(text->data(), end, session);
    // The whole text must be one number; the largest 32-bit value is how the kernel writes that no
    // session is set.
    if (error != std::errc() || last != end || session == std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return session;
}

// Only the user's own former application keeps this user's data busy: a
// process another user named "tessival" says nothing about it, and neither
// does one of another login session where the kernel tells sessions apart.
bool isOwnProcess(const fs::path& processFolder, const std::optional<std::uint32_t>& ownSession) {
    const auto users = processUsers(processFolder);
    if (!users || users->first != ::getuid() || users->second != ::geteuid()) return false;
    if (!ownSession) return true;
    const std::optional<std::uint32_t> session = loginSession(processFolder);
    // A session that cannot be read counts as the user's own: in doubt the migration waits rather
    // than moving folders under a running application.
    return !session || *session == *ownSession;
}

bool systemLegacyApplicationIsRunning() {
    const std::optional<std::uint32_t> ownSession = loginSession("/proc/self");
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only the folders of processes have names made of digits alone.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        try {
            std::string command = platform::foundation::readRegularFileContents(
                it->path() / "comm", VelmoraBrandMigration::maximumCommandNameBytes);
            if (!command.empty() && command.back() == '\n') command.pop_back();
            // The name is compared first, so the user and session files are read only for a match.
            if (command == "tessival" && isOwnProcess(it->path(), ownSession)) return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

// Waits for the exclusive lock at most `limit`, polling, so that a peer that
// hangs while holding it cannot hang this process's start.
bool lockWithin(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (::lockf(fd, F_TLOCK, 0) == 0) return true;
        // EACCES and EAGAIN mean that another process holds the lock, EINTR that a signal came in
        // between; waiting would not cure any other error.
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) return false;
        // Tested after the attempt, so a limit of zero still tries once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

LegacyApplicationProbe LegacyApplicationProbe::system() {
    return {systemLegacyApplicationIsRunning, systemLegacyApplicationIsInstalled};
}

void VelmoraBrandMigration::setLegacyApplicationProbe(LegacyApplicationProbe probe) {
    std::lock_guard guard(probeLock());
    currentProbe() = std::move(probe);
}

bool VelmoraBrandMigration::legacyApplicationIsInstalled() {
    LegacyApplicationProbe probe = probeSnapshot();
    return probe.isInstalled && probe.isInstalled();
}

// An installed application counts even when it is not running, because it could be started during
// a move. A running one counts even when its desktop entry is gone.
bool VelmoraBrandMigration::legacyApplicationCanRun() {
    LegacyApplicationProbe probe = probeSnapshot();
    if (probe.isRunning && probe.isRunning()) return true;
    return probe.isInstalled && probe.isInstalled();
}

// Also false for a folder that cannot be listed, so false does not prove that it is empty.
bool VelmoraBrandMigration::isNonEmptyDirectory(const fs::path& url) {
    if (!isDirectory(url)) return false;
    std::error_code error;
    fs::directory_iterator it(url, error);
    return !error && it != fs::directory_iterator();
}

void VelmoraBrandMigration::migratePreferencesIfNeeded(
    platform::foundation::UserDefaults& defaults,
    const std::optional<platform::foundation::JsonValue::Object>& legacyDomain, std::string_view legacyDomainName,
    bool defersWhileLegacyApplicationCanRun) {
    try {
        const auto done = defaults.object(didMigrateLegacyPreferencesKey);
        if (done && done->asBool() && *done->asBool()) return;
        if (defersWhileLegacyApplicationCanRun && legacyApplicationCanRun()) return;

        std::optional<platform::foundation::JsonValue::Object> legacy = legacyDomain;
        if (!legacy) {
            if (!platform::foundation::UserDefaults::isValidDomainName(legacyDomainName)) return;
            legacy = defaults.persistentDomain(legacyDomainName);
        }
        // Returns without setting the flag, so a former domain that turns up later is still taken
        // over.
        if (!legacy) return;

        for (std::string_view key : migratedPreferenceKeys) {
            if (defaults.object(key)) continue;
            auto found = legacy->find(key);
            if (found != legacy->end()) defaults.set(found->second, key);
        }
        defaults.set(platform::foundation::JsonValue(true), didMigrateLegacyPreferencesKey);
    } catch (const std::exception&) {
        // A store that cannot be written keeps the flag unset; the next
        // launch tries again and never replaces a value already there.
    }
}

fs::path VelmoraBrandMigration::migrateDirectoryIfNeeded(const fs::path& legacyURL, const fs::path& currentURL,
                                                         bool defersWhileLegacyApplicationCanRun,
                                                         std::chrono::milliseconds lockWait) {
    const fs::path legacy = fs::absolute(legacyURL).lexically_normal();
    const fs::path current = fs::absolute(currentURL).lexically_normal();
    // The folder to use when nothing was moved: the current one if it holds anything, else the
    // former one if it exists, else the current one, which may not exist yet.
    auto fallback = [&] {
        if (isNonEmptyDirectory(currentURL)) return currentURL;
        if (isDirectory(legacyURL)) return legacyURL;
        return currentURL;
    };

    if (legacy == current) return currentURL;
    // Unlike the failures below, a deferral answers the current path even where only the former
    // folder exists.
    if (defersWhileLegacyApplicationCanRun && legacyApplicationCanRun()) return currentURL;
    const fs::path parent = current.parent_path();
    try {
        platform::foundation::createPrivateDirectories(parent);
    } catch (const std::exception&) {
        return fallback();
    }

    // The lock taken by lockf belongs to the whole process, so it cannot keep two threads apart,
    // and closing any descriptor of the file drops it. This mutex is therefore taken first and
    // held past the close.
    std::lock_guard processGuard(inProcessMigrationLock());
    const fs::path lockFile = parent / std::string(lockFileName);
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fallback();
    if (!lockWithin(fd, lockWait)) {
        ::close(fd);
        return fallback();
    }

    std::optional<fs::path> outcome;
    // Looked at only under the lock, since another process may have moved the folder during the
    // wait.
    if (!isDirectory(legacyURL)) {
        outcome = currentURL;
    } else if (isNonEmptyDirectory(currentURL)) {
        outcome = currentURL;
    } else if (::renameat2(AT_FDCWD, legacy.c_str(), AT_FDCWD, current.c_str(), RENAME_NOREPLACE) == 0) {
        outcome = currentURL;
    } else {
        // RENAME_NOREPLACE refuses any existing target, even an empty folder; the fallback then
        // answers the former folder, which is left untouched.
        outcome = fallback();
    }

    ::lockf(fd, F_ULOCK, 0);
    ::close(fd);
    return *outcome;
}

// One marker that can be read and matches is enough; a missing or malformed one is passed over
// like a mismatch.
bool VelmoraBrandMigration::hasValidModelReadyMarker(const fs::path& folder) {
    for (std::string_view name : ipc::ParakeetRuntimeContract::compatibleReadyMarkerFileNames()) {
        try {
            auto marker = ipc::ParakeetIPCJSON::read<ipc::ParakeetModelReadyMarker>(folder / std::string(name));
            if (marker.matchesRuntimeContract()) return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

fs::path VelmoraBrandMigration::migrateDefaultModelStorageIfNeeded(bool defersWhileLegacyApplicationCanRun) {
    fs::path base;
    try {
        base = platform::foundation::applicationSupportDirectory();
    } catch (const std::exception&) {
        try {
            base = platform::foundation::homeDirectory();
        } catch (const std::exception&) {
            base = fs::current_path();
        }
    }
    const fs::path legacy = base / "Tessival" / "Models/parakeet-tdt-0.6b-v3";
    const fs::path current = base / "Velmora" / "Models/parakeet-tdt-0.6b-v3";

    if (hasValidModelReadyMarker(current)) return current;
    if (hasValidModelReadyMarker(legacy)) {
        // A move onto this folder would be refused, and what it holds has no valid marker, so the
        // complete model is used where it lies.
        if (isNonEmptyDirectory(current)) return legacy;
        fs::path moved = migrateDirectoryIfNeeded(legacy, current, defersWhileLegacyApplicationCanRun);
        // During a deferral the current path comes back though nothing was moved. The second
        // marker check catches that and answers the former folder.
        return hasValidModelReadyMarker(moved) ? moved : legacy;
    }
    // Neither folder has a valid marker here: an existing current folder is kept, even an empty
    // one, and otherwise the former folder is moved if there is one.
    if (isDirectory(current)) return current;
    return migrateDirectoryIfNeeded(legacy, current, defersWhileLegacyApplicationCanRun);
}

} // namespace velmora
