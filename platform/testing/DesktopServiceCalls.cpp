/*
 * Prepares the environment that makes a program trace its questions to the desktop's services, and
 * later counts the lines of that trace for one service; both functions must be given the same
 * path.
 */
#include "platform/testing/DesktopServiceCalls.h"

#include "platform/testing/Preload.h"

#include <fstream>

namespace platform::testing {

std::vector<std::string> desktopServiceCallsEnvironment(const std::filesystem::path& trace) {
    std::vector<std::string> variables = preloadEnvironment(VELMORA_DESKTOP_SERVICE_CALLS_LIBRARY);
    variables.push_back("VELMORA_DESKTOP_SERVICE_CALLS=" + trace.string());
    return variables;
}

DesktopServiceCalls readDesktopServiceCalls(const std::filesystem::path& trace, DesktopService service) {
    // The preload's lines: the service, then the thread.
    const std::string name = service == DesktopService::soundServer ? "sound-server" : "accessibility-bus";
    DesktopServiceCalls calls;
    // A trace that does not exist yields no lines, so both counts stay zero.
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line == name + " main") ++calls.fromTheMainThread;
        if (line == name + " other") ++calls.fromOtherThreads;
    }
    return calls;
}

} // namespace platform::testing
