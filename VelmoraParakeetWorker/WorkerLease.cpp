#include "VelmoraParakeetWorker/WorkerLease.h"

#include "VelmoraParakeetWorker/FileSystemSupport.h"
#include "VelmoraParakeetWorker/WorkerMainError.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/PosixError.h"

namespace velmora::worker {

namespace fs = std::filesystem;
using platform::foundation::PosixError;

std::string WorkerLease::standardizedPath(const fs::path& modelDirectoryURL) {
    std::string path = modelDirectoryURL.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

fs::path WorkerLease::lockFileURL(const fs::path& modelDirectoryURL) {
    const std::string path = standardizedPath(modelDirectoryURL);
    platform::crypto::Digest digest = platform::crypto::Digest::sha256();
    digest.update(path);
    std::vector<std::uint8_t> bytes = digest.finish();
    bytes.resize(12);
    return fs::path(path).parent_path() / (".velmora-parakeet-worker-" + platform::crypto::lowerHex(bytes) + ".lock");
}

WorkerLease::WorkerLease(const fs::path& modelDirectoryURL) {
    const fs::path lockFile = lockFileURL(modelDirectoryURL);
    FileSystemSupport::createDirectories(lockFile.parent_path());
    platform::foundation::FileLockAttempt attempt =
        platform::foundation::FileLock::tryTake(lockFile, platform::foundation::LockTarget::file);
    if (!attempt.lock) {
        if (attempt.opened) throw WorkerMainError::workerAlreadyRunning();
        throw PosixError(attempt.error);
    }
    lock_.emplace(std::move(*attempt.lock));
}

} // namespace velmora::worker
