#include "VelmoraParakeetWorker/WorkerLease.h"

#include "VelmoraParakeetWorker/FileSystemSupport.h"
#include "VelmoraParakeetWorker/WorkerMainError.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/PosixError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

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
    int descriptor;
    do {
        descriptor = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) throw PosixError::fromErrno();
    int locked;
    do {
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(descriptor);
        throw WorkerMainError::workerAlreadyRunning();
    }
    descriptor_ = descriptor;
}

WorkerLease::~WorkerLease() {
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
}

} // namespace velmora::worker
