#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

// Proof that this process is the only running instance of the application
// for the user: an exclusive flock on "velmora/instance.lock" in the
// per-user runtime folder, held for as long as the object lives. Launch work
// that deletes what another instance could be writing (the repair of
// interrupted sessions) asks for it, so a second instance never touches a
// live recording.
class ApplicationInstanceLock {
public:
    ApplicationInstanceLock(ApplicationInstanceLock&& other) noexcept;
    ApplicationInstanceLock& operator=(ApplicationInstanceLock&& other) noexcept;
    ApplicationInstanceLock(const ApplicationInstanceLock&) = delete;
    ApplicationInstanceLock& operator=(const ApplicationInstanceLock&) = delete;
    ~ApplicationInstanceLock();

    // The lock in `runtimeFolder` (default: `runtimeDirectory()`), or
    // nothing when another instance holds it or the lock file cannot be
    // opened. Never waits.
    static std::optional<ApplicationInstanceLock> tryAcquire();
    static std::optional<ApplicationInstanceLock> tryAcquire(const std::filesystem::path& runtimeFolder);

    // $XDG_RUNTIME_DIR when it is an absolute path to a folder; otherwise a
    // folder "velmora-<uid>" in the temporary folder, created 0700 and used
    // only when it is a real folder owned by the user and closed to others.
    // Nothing when no such folder can be had.
    static std::optional<std::filesystem::path> runtimeDirectory();

private:
    explicit ApplicationInstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace velmora
