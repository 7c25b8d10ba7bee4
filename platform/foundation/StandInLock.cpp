#include "platform/foundation/StandInLock.h"

#include "platform/foundation/FileContents.h"
#include "platform/foundation/StandardDirectories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace platform::foundation {

namespace fs = std::filesystem;

std::optional<fs::path> StandInLock::fileFor(const fs::path& item, const fs::path& folder, std::string_view prefix) {
    struct stat status {};
    if (::stat(item.c_str(), &status) != 0) return std::nullopt;
    char identity[64];
    std::snprintf(identity, sizeof identity, "%llx-%llx", static_cast<unsigned long long>(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    return folder / (std::string(prefix) + identity + ".lock");
}

StandInLock StandInLock::tryTake(const fs::path& item, const std::vector<fs::path>& folders, std::string_view prefix) {
    StandInLock standIn;
    // Folders by identity: one folder under two names must not be locked
    // twice, as two descriptors of one process exclude each other.
    std::vector<std::pair<dev_t, ino_t>> tried;
    for (const fs::path& folder : folders) {
        const auto file = fileFor(item, folder, prefix);
        if (!file) return standIn;
        try {
            createPrivateDirectories(folder);
        } catch (const std::exception&) {
            continue;
        }
        if (!isPrivateFolder(folder, true)) continue;
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0) continue;
        const std::pair identity{status.st_dev, status.st_ino};
        if (std::find(tried.begin(), tried.end(), identity) != tried.end()) continue;
        tried.push_back(identity);
        FileLockAttempt attempt = FileLock::tryTake(*file, LockTarget::file);
        if (attempt.heldElsewhere()) {
            standIn.locks_.clear();
            standIn.files_.clear();
            standIn.heldElsewhere_ = true;
            return standIn;
        }
        if (!attempt.lock) continue;
        standIn.locks_.push_back(std::move(*attempt.lock));
        standIn.files_.push_back(*file);
    }
    return standIn;
}

std::vector<fs::path> StandInLock::meetingFolders(const std::optional<fs::path>& runtimeFolder,
                                                 const std::optional<fs::path>& systemRuntimeFolder,
                                                 const fs::path& temporaryFolder) {
    std::vector<fs::path> folders;
    if (runtimeFolder) folders.push_back(*runtimeFolder / "velmora");
    if (systemRuntimeFolder) folders.push_back(*systemRuntimeFolder / "velmora");
    folders.push_back(temporaryFolder / ("velmora-" + std::to_string(::geteuid())));
    return folders;
}

std::vector<fs::path> StandInLock::meetingFolders(const std::optional<fs::path>& runtimeFolder) {
    return meetingFolders(runtimeFolder, systemUserRuntimeDirectory(), "/tmp");
}

} // namespace platform::foundation
