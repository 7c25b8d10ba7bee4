#include "DictationDesktopSupport.h"

namespace velmora::testing {

std::filesystem::path DictationDesktop::installApplication(const std::filesystem::path& parakeetWorker) {
    return DictationDesktopSession::installApplication(VELMORA_PROGRAM, VELMORA_BUILT_RESOURCE_FOLDER, parakeetWorker);
}

nlohmann::json DictationDesktop::waitForSession(const std::map<std::string, nlohmann::json>& before,
                                                const std::string& phase, std::chrono::milliseconds limit) {
    nlohmann::json seen;
    const auto session = sessionReaching(before, phase, limit, &seen);
    if (!session) {
        ADD_FAILURE() << (seen.is_null() ? std::string("no session") : seen.dump());
        return {};
    }
    return *session;
}

} // namespace velmora::testing
