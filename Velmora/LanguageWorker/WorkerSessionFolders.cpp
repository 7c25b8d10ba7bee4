/*
 * Creates and checks the folders of a session: secureRoot prepares the root and its parent, then
 * createSession adds one folder below. Both end in secureOwnedDirectory, and createSession relies
 * on secureRoot having run first.
 */
#include "Velmora/LanguageWorker/WorkerSessionFolders.h"

#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Tests each prefix in turn, for "/run/app" first "/", then "/run", then "/run/app". Prefixes that
// do not exist yet pass.
void refuseLinkedComponents(const fs::path& path) {
    fs::path prefix;
    for (const auto& component : path) {
        prefix /= component;
        struct stat status {};
        if (::lstat(prefix.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) throw UnsafeWorkerFolderError(prefix);
    }
}

} // namespace

void WorkerSessionFolders::secureOwnedDirectory(const fs::path& path) {
    const std::string text = path.string();
    if (text.empty() || text.front() != '/' || path != path.lexically_normal()) throw UnsafeWorkerFolderError(path);
    // Owner check and mode change both go through this descriptor, so they concern the same folder
    // even if the name is reused meanwhile. A link at the end makes the open fail.
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        if (errno == ELOOP || errno == ENOTDIR) throw UnsafeWorkerFolderError(path);
        throw platform::foundation::PosixError::fromErrno();
    }
    struct stat status {};
    const bool owned = ::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
    const int secured = owned ? ::fchmod(folder, 0700) : 0;
    // Saved because close may overwrite errno.
    const int error = errno;
    ::close(folder);
    if (!owned) throw UnsafeWorkerFolderError(path);
    if (secured != 0) throw platform::foundation::PosixError(error);
}

void WorkerSessionFolders::secureRoot(const fs::path& root) {
    // Checked before creation, so no folder is made through a link, and again afterwards for
    // components that appeared in between.
    refuseLinkedComponents(root);
    platform::foundation::createPrivateDirectories(root);
    refuseLinkedComponents(root);
    // For a root such as "/ipc" the parent is "/", which is not this user's to change.
    if (root.has_parent_path() && root.parent_path() != root.root_path()) secureOwnedDirectory(root.parent_path());
    secureOwnedDirectory(root);
}

fs::path WorkerSessionFolders::createSession(const fs::path& root, const std::string& name) {
    const fs::path session = root / name;
    // mkdir fails on an existing name, and the umask can take bits from 0700; secureOwnedDirectory
    // then sets the mode exactly.
    if (::mkdir(session.c_str(), 0700) != 0) {
        throw fs::filesystem_error("mkdir", session, std::error_code(errno, std::generic_category()));
    }
    secureOwnedDirectory(session);
    return session;
}

} // namespace velmora
