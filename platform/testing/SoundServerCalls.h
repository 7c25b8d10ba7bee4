#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::testing {

// The variables ("NAME=value") that make a program started with them note,
// in `trace`, each connection to the sound server it opens and whether its
// main thread opened it (the preloaded library of SoundServerCallsPreload.cpp).
std::vector<std::string> soundServerCallsEnvironment(const std::filesystem::path& trace);

struct SoundServerCalls {
    std::size_t fromTheMainThread = 0;
    std::size_t fromOtherThreads = 0;
};
SoundServerCalls readSoundServerCalls(const std::filesystem::path& trace);

} // namespace platform::testing
