/*
 * Takes the time-out and minimum rate for model transfers from the worker protocol's download
 * policy.
 */
#include "VelmoraParakeetWorker/ModelDownloadSession.h"

#include "worker-protocol/ParakeetModelDownloadPolicy.h"

namespace velmora::worker {

ModelDownloadSession::Options ModelDownloadSession::defaultOptions() {
    // Options not set below keep the defaults of their type.
    Options options;
    options.resourceTimeout = ipc::ParakeetModelDownloadPolicy::resourceTimeout;
    options.minimumTransferRate = platform::net::MinimumTransferRate{
        ipc::ParakeetModelDownloadPolicy::stallMinimumBytes, ipc::ParakeetModelDownloadPolicy::stallWindow};
    return options;
}

} // namespace velmora::worker
