/*
 * Prepares the variables that turn on the connection trace in a started program, and afterwards
 * turns that trace into two counts.
 */
#include "platform/testing/SoundServerCalls.h"

#include "platform/testing/Preload.h"

#include <fstream>

namespace platform::testing {

std::vector<std::string> soundServerCallsEnvironment(const std::filesystem::path& trace) {
    std::vector<std::string> variables = preloadEnvironment(VELMORA_SOUND_SERVER_CALLS_LIBRARY);
    variables.push_back("VELMORA_SOUND_SERVER_CALLS=" + trace.string());
    return variables;
}

SoundServerCalls readSoundServerCalls(const std::filesystem::path& trace) {
    SoundServerCalls calls;
    std::ifstream in(trace);
    // Other lines count for neither kind, and a trace that cannot be opened gives two zeros.
    for (std::string line; std::getline(in, line);) {
        if (line == "main") ++calls.fromTheMainThread;
        if (line == "other") ++calls.fromOtherThreads;
    }
    return calls;
}

} // namespace platform::testing
