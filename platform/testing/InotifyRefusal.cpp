/*
 * Builds the environment for a child program: the preload variables, then one that names the
 * refused resource, spelled exactly as the preloaded library compares it.
 */
#include "platform/testing/InotifyRefusal.h"

#include "platform/testing/Preload.h"

namespace platform::testing {

std::vector<std::string> inotifyRefusalEnvironment(InotifyRefusal refusal) {
    std::vector<std::string> variables = preloadEnvironment(VELMORA_INOTIFY_REFUSAL_LIBRARY);
    variables.push_back(std::string("VELMORA_REFUSED_INOTIFY=") +
                        (refusal == InotifyRefusal::instances ? "instances" : "watches"));
    return variables;
}

} // namespace platform::testing
