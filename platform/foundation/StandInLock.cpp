#include "platform/foundation/StandInLock.h"

#include "platform/foundation/FileContents.h"
#include "platform/foundation/StandardDirectories.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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

namespace {

struct KeyConstants {
    // 128 bits, in hexadecimal.
    static constexpr std::size_t keyBytes = 16;
    static constexpr std::size_t keyLength = 2 * keyBytes;
    // Each key passed over took someone a reboot or a clean-up of the
    // temporary folder, and a watch for the folder's name meanwhile.
    static constexpr int maximumKeys = 64;
    // A key file another program has only just made is read again this
    // often, for at most this many times, until its key is in it.
    static constexpr auto rereadInterval = std::chrono::milliseconds(20);
    static constexpr int rereads = 50;
};

// What a key file of the meeting gave.
struct MeetingKey {
    enum class Kind {
        key,
        // Not a key of the user's own: the next one is tried.
        passedOver,
        // None can be kept or read here.
        unavailable,
    };
    Kind kind;
    std::string key;
};

std::optional<std::string> randomKey() {
    unsigned char bytes[KeyConstants::keyBytes];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t read = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) return std::nullopt;
        got += static_cast<std::size_t>(read);
    }
    std::string hex;
    for (const unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

// The key in `file`, made (at random, exclusively) where there is none yet.
MeetingKey meetingKey(const fs::path& file) {
    for (int attempt = 0; attempt <= KeyConstants::rereads; ++attempt) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            struct stat status {};
            char text[KeyConstants::keyLength + 1];
            ssize_t length = -1;
            if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
                length = ::read(fd, text, sizeof text);
            }
            ::close(fd);
            if (length == static_cast<ssize_t>(KeyConstants::keyLength)) {
                const std::string key(text, static_cast<std::size_t>(length));
                if (key.find_first_not_of("0123456789abcdef") == std::string::npos) {
                    return {MeetingKey::Kind::key, key};
                }
            }
            // Made by another program that has not written its key yet.
            if (length >= 0 && length < static_cast<ssize_t>(KeyConstants::keyLength)) {
                std::this_thread::sleep_for(KeyConstants::rereadInterval);
                continue;
            }
            return {MeetingKey::Kind::passedOver, {}};
        }
        if (errno != ENOENT) return {MeetingKey::Kind::unavailable, {}};
        const auto key = randomKey();
        if (!key) return {MeetingKey::Kind::unavailable, {}};
        const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (made < 0) {
            // Another program of the user made it first: its key holds.
            if (errno == EEXIST) continue;
            return {MeetingKey::Kind::unavailable, {}};
        }
        const bool written =
            ::write(made, key->data(), key->size()) == static_cast<ssize_t>(key->size()) && ::fsync(made) == 0;
        ::close(made);
        if (!written) {
            ::unlink(file.c_str());
            return {MeetingKey::Kind::unavailable, {}};
        }
        return {MeetingKey::Kind::key, *key};
    }
    return {MeetingKey::Kind::passedOver, {}};
}

} // namespace

std::optional<fs::path> StandInLock::keyedFolder(const fs::path& item, const fs::path& temporaryFolder) {
    const fs::path keys = item.parent_path() / (item.filename().string() + ".meeting");
    try {
        createPrivateDirectories(keys);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!isPrivateFolder(keys, true)) return std::nullopt;
    for (int index = 0; index < KeyConstants::maximumKeys; ++index) {
        const MeetingKey key = meetingKey(keys / std::to_string(index));
        if (key.kind == MeetingKey::Kind::unavailable) return std::nullopt;
        if (key.kind == MeetingKey::Kind::passedOver) continue;
        const fs::path folder = temporaryFolder / ("velmora-" + std::to_string(::geteuid()) + "-" + key.key);
        try {
            createPrivateDirectories(folder);
        } catch (const std::exception&) {
            // Something else stands under the name: someone else's.
            continue;
        }
        if (isPrivateFolder(folder, true)) return folder;
    }
    return std::nullopt;
}

bool StandInLock::isHeldIn(const fs::path& folder) const {
    return std::any_of(files_.begin(), files_.end(),
                       [&](const fs::path& file) { return file.parent_path() == folder; });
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
        FileLockAttempt attempt = FileLock::tryTake(*file, LockTarget::ownFile);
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
