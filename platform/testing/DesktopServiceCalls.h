#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::testing {

// The desktop's services whose questions a program may have to wait for.
enum class DesktopService {
    // PulseAudio (or PipeWire-Pulse): every question opens a connection.
    soundServer,
    // The session bus's accessibility service, org.a11y.Bus: every
    // question reads a property of it.
    accessibilityBus,
};

// The variables ("NAME=value") that make a program started with them note,
// in `trace`, each question it puts to one of the services and whether its
// main thread put it (the preloaded library of DesktopServiceCallsPreload.cpp).
std::vector<std::string> desktopServiceCallsEnvironment(const std::filesystem::path& trace);

struct DesktopServiceCalls {
    std::size_t fromTheMainThread = 0;
    std::size_t fromOtherThreads = 0;
};
DesktopServiceCalls readDesktopServiceCalls(const std::filesystem::path& trace, DesktopService service);

} // namespace platform::testing
