#include "VelmoraParakeetWorker/WorkerLease.h"

#include "VelmoraParakeetWorker/WorkerMainError.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/StandardDirectories.h"

#include <cstdio>
#include <cstring>

namespace velmora::worker {

namespace fs = std::filesystem;
using platform::foundation::PosixError;

std::string WorkerLease::standardizedPath(const fs::path& modelDirectoryURL) {
    // "/m/x/../v3/" becomes "/m/v3", while a lone "/" is kept. With a trailing slash left on,
    // parent_path() in lockFileURL() would yield the model folder itself and put the lock file
    // inside it.
    std::string path = modelDirectoryURL.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

fs::path WorkerLease::lockFileURL(const fs::path& modelDirectoryURL) {
    const std::string path = standardizedPath(modelDirectoryURL);
    platform::crypto::Digest digest = platform::crypto::Digest::sha256();
    digest.update(path);
    std::vector<std::uint8_t> bytes = digest.finish();
    // Twelve of the digest's 32 bytes give 24 hexadecimal digits in the file name.
    bytes.resize(12);
    return fs::path(path).parent_path() / (".velmora-parakeet-worker-" + platform::crypto::lowerHex(bytes) + ".lock");
}

std::vector<fs::path> WorkerLease::standInFolders() {
    return platform::foundation::StandInLock::meetingFolders(
        platform::foundation::privateRuntimeDirectory("Velmora/Runtime"));
}

WorkerLease::WorkerLease(const fs::path& modelDirectoryURL) : WorkerLease(modelDirectoryURL, standInFolders()) {}

WorkerLease::WorkerLease(const fs::path& modelDirectoryURL, const std::vector<fs::path>& standInFolders) {
    const fs::path lockFile = lockFileURL(modelDirectoryURL);
    platform::foundation::createPrivateDirectories(lockFile.parent_path());
    platform::foundation::FileLockAttempt attempt =
        platform::foundation::FileLock::tryTake(lockFile, platform::foundation::LockTarget::file);
    if (attempt.lock) {
        lock_.emplace(std::move(*attempt.lock));
        return;
    }
    if (attempt.heldElsewhere()) throw WorkerMainError::workerAlreadyRunning();
    if (!attempt.cannotLockHere()) throw PosixError(attempt.error);
    // Nobody holds the lock: the drive cannot keep one.
    platform::foundation::StandInLock standIn =
        platform::foundation::StandInLock::tryTake(lockFile, standInFolders, "parakeet-worker-");
    if (standIn.heldElsewhere()) throw WorkerMainError::workerAlreadyRunning();
    if (!standIn.isHeld()) throw PosixError(attempt.error);
    // Logged before the move below, since the message still reads standIn.
    std::fprintf(stderr, "The drive of the model folder keeps no locks (%s); the lease is held in %s\n",
                 std::strerror(attempt.error), standIn.files().front().c_str());
    standIn_.emplace(std::move(standIn));
}

} // namespace velmora::worker
