#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"
#include "worker-protocol/Error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Why a shortcut could not be installed. The texts never include the
// status codes; the generic description is the German text.
class GlobalHotKeyError : public velmora::Error {
public:
    enum class Kind {
        // The key listener could not be set up; carries the status.
        eventHandlerInstallation,
        // The key grab was refused (another client holds the chord); carries
        // the status.
        registration,
        modifierMonitoringPermissionRequired,
        eventTapUnavailable,
        noUsableShortcut,
        duplicateTrigger,
        // A single modifier key, which a Wayland desktop's shortcut portal
        // cannot bind.
        modifierShortcutUnsupported,
        // A Wayland session whose desktop offers no shortcut portal: X11
        // sees no keys there, so no shortcut can work.
        desktopShortcutsUnavailable,
    };

    static GlobalHotKeyError eventHandlerInstallation(int32_t status) {
        return GlobalHotKeyError(Kind::eventHandlerInstallation, status);
    }
    static GlobalHotKeyError registration(int32_t status) { return GlobalHotKeyError(Kind::registration, status); }
    static GlobalHotKeyError modifierMonitoringPermissionRequired() {
        return GlobalHotKeyError(Kind::modifierMonitoringPermissionRequired, 0);
    }
    static GlobalHotKeyError eventTapUnavailable() { return GlobalHotKeyError(Kind::eventTapUnavailable, 0); }
    static GlobalHotKeyError noUsableShortcut() { return GlobalHotKeyError(Kind::noUsableShortcut, 0); }
    static GlobalHotKeyError duplicateTrigger() { return GlobalHotKeyError(Kind::duplicateTrigger, 0); }
    static GlobalHotKeyError modifierShortcutUnsupported() {
        return GlobalHotKeyError(Kind::modifierShortcutUnsupported, 0);
    }
    static GlobalHotKeyError desktopShortcutsUnavailable() {
        return GlobalHotKeyError(Kind::desktopShortcutsUnavailable, 0);
    }

    Kind kind() const { return kind_; }
    // The payload of eventHandlerInstallation and registration.
    int32_t status() const { return status_; }

    static std::string_view localizationKey(Kind kind);
    using velmora::Error::localizedDescription;
    std::string localizedDescription(InterfaceLanguage language) const;

    std::string_view typeName() const noexcept override { return "GlobalHotKeyError"; }

    bool operator==(const GlobalHotKeyError& other) const { return kind_ == other.kind_ && status_ == other.status_; }

private:
    GlobalHotKeyError(Kind kind, int32_t status);

    Kind kind_;
    int32_t status_;
};

} // namespace velmora
