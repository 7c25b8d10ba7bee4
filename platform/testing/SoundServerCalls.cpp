#include "platform/testing/SoundServerCalls.h"

#include <cstdlib>
#include <fstream>

namespace platform::testing {

std::vector<std::string> soundServerCallsEnvironment(const std::filesystem::path& trace) {
    std::string preload = VELMORA_SOUND_SERVER_CALLS_LIBRARY;
    if (const char* earlier = std::getenv("LD_PRELOAD"); earlier && *earlier) preload += std::string(":") + earlier;
    std::vector<std::string> variables{"LD_PRELOAD=" + preload, "VELMORA_SOUND_SERVER_CALLS=" + trace.string()};
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    variables.push_back(std::string("ASAN_OPTIONS=") + (options && *options ? std::string(options) + ":" : "") +
                        "verify_asan_link_order=0");
#endif
    return variables;
}

SoundServerCalls readSoundServerCalls(const std::filesystem::path& trace) {
    SoundServerCalls calls;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line == "main") ++calls.fromTheMainThread;
        if (line == "other") ++calls.fromOtherThreads;
    }
    return calls;
}

} // namespace platform::testing
