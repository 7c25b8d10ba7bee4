#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::input {
class PortalBus;
}

namespace platform::ui {

// How much contrast the desktop asks programs to draw with.
enum class ColorSchemeContrast { standard, increased };

// The desktop's contrast setting as its settings portal tells it: the
// portal's own "contrast" of "org.freedesktop.appearance" where the desktop
// sets one, else GNOME's "high-contrast" switch, which GNOME's portal hands
// on as it hands on its other settings; standard where neither is said (no
// session bus, no portal, or a desktop that sets neither). The setting is
// followed while the object lives.
class DesktopContrastSetting {
public:
    static constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char* contrastKey = "contrast";
    static constexpr const char* gnomeInterfaceNamespace = "org.gnome.desktop.a11y.interface";
    static constexpr const char* gnomeHighContrastKey = "high-contrast";

    // Runs once the setting has been read (also when nothing says one), and
    // after that whenever the contrast changes; on the setting's own thread,
    // or before the constructor returns when there is no session bus.
    using ChangeHandler = std::function<void(ColorSchemeContrast)>;

    explicit DesktopContrastSetting(ChangeHandler onChange);
    // No handler runs after it returns.
    ~DesktopContrastSetting();
    DesktopContrastSetting(const DesktopContrastSetting&) = delete;
    DesktopContrastSetting& operator=(const DesktopContrastSetting&) = delete;

    ColorSchemeContrast contrast() const;

    // What the two settings say together: the portal's "contrast" (1 asks
    // for more) wherever it is given, GNOME's switch otherwise.
    static ColorSchemeContrast contrastOf(std::optional<std::int64_t> portalContrast,
                                          std::optional<bool> gnomeHighContrast);

private:
    struct Reading;

    std::shared_ptr<Reading> reading_;
    std::unique_ptr<input::PortalBus> bus_;
};

} // namespace platform::ui
