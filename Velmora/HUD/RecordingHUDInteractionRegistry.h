#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace velmora {

// The window number of the recording HUD while it is shown, published for
// the shortcut listener, which runs on other threads and must recognise
// clicks into the HUD.
class RecordingHUDInteractionRegistry {
public:
    static RecordingHUDInteractionRegistry& shared();

    std::optional<int64_t> windowNumber() const;
    // Numbers below 1 are no window: they clear the registration.
    void setWindowNumber(std::optional<int64_t> windowNumber);
    // Clears the registration only while it still holds `windowNumber`, so a
    // panel that hides late leaves a newer panel's number alone.
    void withdrawWindowNumber(int64_t windowNumber);
    // Whether `windowNumber` is the registered HUD window.
    bool isRecordingHUD(int64_t windowNumber) const;

private:
    mutable std::mutex lock_;
    std::optional<int64_t> windowNumber_;
};

} // namespace velmora
