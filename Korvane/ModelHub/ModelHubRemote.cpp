#include "Korvane/ModelHub/ModelHubRemote.h"

#include "Korvane/ModelHub/DownloadError.h"

#include <mutex>
#include <stdexcept>

namespace korvane {

namespace {

constexpr const char* noClient = "no model hub client is available in this build";

ModelHubRemote unavailable() {
    ModelHubRemote remote;
    remote.download = [](const ModelHubRemote::RepositoryDownload& request) {
        throw DownloadError::downloadFailed(std::string(folderName(request.repo)),
                                            std::make_exception_ptr(std::runtime_error(noClient)));
    };
    remote.listTree = [](const ModelHubRemote::TreeListing&) -> std::vector<RemoteFile> {
        throw std::runtime_error(noClient);
    };
    return remote;
}

std::mutex& remoteLock() {
    static std::mutex lock;
    return lock;
}

ModelHubRemote& installed() {
    static ModelHubRemote remote = unavailable();
    return remote;
}

} // namespace

ModelHubRemote ModelHubRemote::current() {
    std::lock_guard guard(remoteLock());
    return installed();
}

void ModelHubRemote::setCurrent(ModelHubRemote remote) {
    ModelHubRemote fallback = unavailable();
    if (!remote.download) remote.download = std::move(fallback.download);
    if (!remote.listTree) remote.listTree = std::move(fallback.listTree);
    std::lock_guard guard(remoteLock());
    installed() = std::move(remote);
}

} // namespace korvane
