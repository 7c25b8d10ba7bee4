#include "Korvane/ModelHub/HFClient.h"

#include <atomic>

namespace korvane {

namespace {
// Set once at start-up and read by every download; atomic only so that a
// late read on another thread is well-defined.
std::atomic<bool> offlineSwitch{false};
} // namespace

bool HFClient::offlineMode() {
    return offlineSwitch.load(std::memory_order_relaxed);
}

void HFClient::setOfflineMode(bool offline) {
    offlineSwitch.store(offline, std::memory_order_relaxed);
}

} // namespace korvane
