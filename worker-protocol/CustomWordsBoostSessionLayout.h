#pragma once

#include "platform/foundation/Uuid.h"

#include <string>
#include <string_view>

namespace velmora::ipc {

// The worker switch and the file names of a custom-words session folder; all
// session files lie directly in that folder.
struct CustomWordsBoostSessionLayout {
    // First argument of the language worker; the session folder's absolute
    // path is the second.
    static constexpr std::string_view workerArgument = "--custom-words-session";
    static constexpr std::string_view startFileName = "start.v1.json";
    static constexpr std::string_view readyFileName = "ready.v1.json";
    static constexpr std::string_view failureFileName = "failure.v1.json";

    // "job-" + upper-case UUID + ".request.json" (53 characters).
    static std::string requestFileName(const platform::foundation::Uuid& jobID);
    // "job-" + upper-case UUID + ".response.json" (54 characters).
    static std::string responseFileName(const platform::foundation::Uuid& jobID);
};

} // namespace velmora::ipc
