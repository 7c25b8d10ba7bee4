#pragma once

namespace korvane {

// The model-hub client's process-wide state. Requests, paging and the shared
// session join it with the HTTP client; for now it holds the offline switch.
struct HFClient {
    HFClient() = delete;

    // While true, every hub access that checks it fails before touching the
    // network. False at start; meant to be set during start-up.
    static bool offlineMode();
    static void setOfflineMode(bool offline);
};

} // namespace korvane
