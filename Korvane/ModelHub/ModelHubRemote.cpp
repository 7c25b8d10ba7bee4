/*
 * Keeps one process-wide ModelHubRemote that starts out as the hub-backed pair and can be swapped
 * at run time. Both accessors reach it under one mutex, and current() hands out a copy, so a long
 * download runs without the lock and is unaffected by a later swap.
 */
#include "Korvane/ModelHub/ModelHubRemote.h"

#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/HFTreeLister.h"
#include "Korvane/ModelHub/ModelHub.h"

#include <mutex>

namespace korvane {

namespace {

// The repository download and the tree listing over the shared hub session.
ModelHubRemote hubClient() {
    ModelHubRemote remote;
    remote.download = [](const ModelHubRemote::RepositoryDownload& request) {
        ModelHub::download(request.repo, request.directory, request.variant, request.additionalModelNames,
                           request.config, request.progressHandler, std::nullopt, request.stopToken);
    };
    remote.listTree = [](const ModelHubRemote::TreeListing& listing) {
        return HFTreeLister::listTree(listing.repoRemotePath, listing.revision, listing.startingAt, listing.include,
                                      HFTreeLister::fetch(HFClient::session()));
    };
    return remote;
}

std::mutex& remoteLock() {
    static std::mutex lock;
    return lock;
}

// Returns a reference to the shared object, so callers must hold remoteLock() for as long as they
// use it.
ModelHubRemote& installed() {
    static ModelHubRemote remote = hubClient();
    return remote;
}

} // namespace

ModelHubRemote ModelHubRemote::current() {
    std::lock_guard guard(remoteLock());
    return installed();
}

void ModelHubRemote::setCurrent(ModelHubRemote remote) {
    // Built before locking, so the guard covers just the final assignment, and an empty member is
    // filled before other threads can see it.
    ModelHubRemote fallback = hubClient();
    if (!remote.download) remote.download = std::move(fallback.download);
    if (!remote.listTree) remote.listTree = std::move(fallback.listTree);
    std::lock_guard guard(remoteLock());
    installed() = std::move(remote);
}

} // namespace korvane
