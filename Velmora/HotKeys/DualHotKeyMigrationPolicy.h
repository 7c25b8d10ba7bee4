#pragma once

#include "Velmora/HotKeys/DualHotKeySelection.h"
#include "Velmora/HotKeys/HotKeySlot.h"

#include <optional>
#include <string_view>

namespace platform::foundation {
class UserDefaults;
}

namespace velmora {

// The shortcut preferences as the application uses them after start-up.
struct DualHotKeyPreferences {
    DualHotKeySelection selection;
    bool toggleEnabled = true;
    bool pushToTalkEnabled = true;

    bool operator==(const DualHotKeyPreferences&) const = default;
};

struct DualHotKeyMigrationPolicy {
    // The single-shortcut keys of older versions.
    static constexpr std::string_view legacyTriggerKey = "globalHotKeyTrigger";
    static constexpr std::string_view legacyBehaviorKey = "hotKeyBehavior";
    static constexpr std::string_view toggleTriggerKey = "toggleGlobalHotKeyTrigger";
    static constexpr std::string_view pushToTalkTriggerKey = "pushToTalkGlobalHotKeyTrigger";
    static constexpr std::string_view toggleEnabledKey = "toggleGlobalHotKeyEnabled";
    static constexpr std::string_view pushToTalkEnabledKey = "pushToTalkGlobalHotKeyEnabled";

    // The first trigger of the slot's preference list that is not
    // `avoiding`.
    static GlobalHotKeyTrigger distinctDefault(HotKeySlot slot, std::optional<GlobalHotKeyTrigger> avoiding);

    // The two triggers and enabled flags from what is stored, carrying an
    // older single shortcut over into the slot of its behaviour and keeping
    // two enabled slots on different triggers. Reads only; unreadable values
    // count as absent (flags as on).
    static DualHotKeyPreferences migrated(const platform::foundation::UserDefaults& defaults);
};

} // namespace velmora
