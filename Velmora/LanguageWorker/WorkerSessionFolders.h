#pragma once

#include "worker-protocol/ParakeetIPCTextCoding.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace velmora {

// A folder on the way to a worker session that someone else could redirect
// or read: a symbolic link, not a folder, or owned by another user. The
// message shows the folder readably; `path()` keeps its bytes.
class UnsafeWorkerFolderError : public std::runtime_error {
public:
    explicit UnsafeWorkerFolderError(std::filesystem::path path)
        : std::runtime_error("Unsicherer IPC-Ordner: " + ipc::readableText(path.string())), path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The private folders in which the application and its workers exchange
// session files. A session root normally sits in a folder other users can
// write to as well ($XDG_RUNTIME_DIR is not always there), so the root and
// its parent are created if needed and must then be real folders of this
// user, mode 0700, with no symbolic link anywhere on the path.
struct WorkerSessionFolders {
    // Throws UnsafeWorkerFolderError, or the file system's error.
    static void secureRoot(const std::filesystem::path& root);
    // Creates `root`/`name` (which must not exist) with mode 0700 and checks
    // it. Throws std::filesystem::filesystem_error with EEXIST when something
    // is already there, UnsafeWorkerFolderError, or the file system's error.
    static std::filesystem::path createSession(const std::filesystem::path& root, const std::string& name);
    // A real folder (not a link), owned by the effective user; sets 0700 on
    // exactly the folder that was checked.
    static void secureOwnedDirectory(const std::filesystem::path& path);
};

} // namespace velmora
