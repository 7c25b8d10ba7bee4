/*
 * Reads this process's own environment and returns entries that extend, rather than replace, the
 * values found there.
 */
#include "platform/testing/Preload.h"

#include <cstdlib>

namespace platform::testing {

std::vector<std::string> preloadEnvironment(const std::string& library) {
    std::string preload = library;
    // With "/a.so" given and "/b.so" inherited the entry becomes "LD_PRELOAD=/a.so:/b.so"; an
    // empty inherited value adds no colon.
    if (const char* earlier = std::getenv("LD_PRELOAD"); earlier && *earlier) preload += std::string(":") + earlier;
    std::vector<std::string> variables{"LD_PRELOAD=" + preload};
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    variables.push_back(std::string("ASAN_OPTIONS=") + (options && *options ? std::string(options) + ":" : "") +
                        "verify_asan_link_order=0");
#endif
    return variables;
}

} // namespace platform::testing
