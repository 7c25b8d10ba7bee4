#include "VelmoraParakeetWorker/ModelDownloadSession.h"

#include "worker-protocol/ParakeetModelDownloadPolicy.h"

namespace velmora::worker {

ModelDownloadSession::Options ModelDownloadSession::defaultOptions() {
    Options options;
    options.resourceTimeout = ipc::ParakeetModelDownloadPolicy::resourceTimeout;
    return options;
}

} // namespace velmora::worker
