/*
 * Derives both job file names from the job ID alone, so a request and its response can be matched
 * by name.
 */
#include "worker-protocol/CustomWordsBoostSessionLayout.h"

namespace velmora::ipc {

std::string CustomWordsBoostSessionLayout::requestFileName(const platform::foundation::Uuid& jobID) {
    return "job-" + jobID.uuidString() + ".request.json";
}

std::string CustomWordsBoostSessionLayout::responseFileName(const platform::foundation::Uuid& jobID) {
    return "job-" + jobID.uuidString() + ".response.json";
}

} // namespace velmora::ipc
