/*
 * Builds the paths of a session folder by joining the root to fixed names from the shared
 * ParakeetWorkerSessionLayout. These methods only compute paths: nothing here creates a file or
 * checks that one exists.
 */
#include "VelmoraParakeetWorker/WorkerSessionLayout.h"

#include "worker-protocol/ParakeetWorkerSessionLayout.h"

namespace velmora::worker {

using Names = ipc::ParakeetWorkerSessionLayout;

// The parent is taken from the text of the path alone; a bare file name gives an empty root, which
// makes the other paths relative to the working directory.
WorkerSessionLayout WorkerSessionLayout::containing(const std::filesystem::path& bootstrapURL) {
    return WorkerSessionLayout{bootstrapURL.parent_path()};
}

std::filesystem::path WorkerSessionLayout::inboxURL() const {
    return rootURL / Names::inboxFolderName;
}

std::filesystem::path WorkerSessionLayout::outboxURL() const {
    return rootURL / Names::outboxFolderName;
}

std::filesystem::path WorkerSessionLayout::scratchURL() const {
    return rootURL / Names::scratchFolderName;
}

std::filesystem::path WorkerSessionLayout::helloURL() const {
    return rootURL / Names::helloFileName;
}

std::filesystem::path WorkerSessionLayout::modelSetupProgressURL() const {
    return rootURL / Names::modelSetupProgressFileName;
}

std::filesystem::path WorkerSessionLayout::readyURL() const {
    return rootURL / Names::readyFileName;
}

std::filesystem::path WorkerSessionLayout::startupFailureURL() const {
    return rootURL / Names::startupFailureFileName;
}

} // namespace velmora::worker
