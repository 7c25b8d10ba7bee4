/*
 * Works out a trigger and an enabled flag for both slots from stored preferences. Stored slot
 * triggers come first, then the single older trigger, then the first entry of a preference list
 * that differs from the other slot's trigger. The toggle slot is settled before push-to-talk,
 * which therefore gives way when the two collide.
 */
#include "Velmora/HotKeys/DualHotKeyMigrationPolicy.h"

#include "platform/foundation/UserDefaults.h"

#include <array>

namespace velmora {

namespace {

using T = GlobalHotKeyTrigger;

constexpr std::array<T, 5> togglePreferences = {T::leftOption, T::rightOption, T::leftControl, T::rightControl,
                                                T::optionSpace};
constexpr std::array<T, 5> pushToTalkPreferences = {T::leftCommand, T::rightCommand, T::leftControl, T::rightControl,
                                                    T::controlSpace};

std::optional<T> storedTrigger(const platform::foundation::UserDefaults& defaults, std::string_view key) {
    std::optional<std::string> text = defaults.string(key);
    if (!text) return std::nullopt;
    return globalHotKeyTriggerFromRawValue(*text);
}

bool storedFlag(const platform::foundation::UserDefaults& defaults, std::string_view key) {
    std::optional<platform::foundation::JsonValue> value = defaults.object(key);
    if (!value) return true;
    const bool* flag = value->asBool();
    return flag == nullptr || *flag;
}

} // namespace

GlobalHotKeyTrigger DualHotKeyMigrationPolicy::distinctDefault(HotKeySlot slot,
                                                               std::optional<GlobalHotKeyTrigger> avoiding) {
    const auto& preferences = slot == HotKeySlot::toggle ? togglePreferences : pushToTalkPreferences;
    for (T candidate : preferences) {
        // An empty `avoiding` differs from every candidate, so the first preference wins.
        if (candidate != avoiding) return candidate;
    }
    return preferences.front();
}

DualHotKeyPreferences DualHotKeyMigrationPolicy::migrated(const platform::foundation::UserDefaults& defaults) {
    const std::optional<T> legacyTrigger = storedTrigger(defaults, legacyTriggerKey);
    // A missing or different behaviour text counts as push-to-talk.
    const bool legacyIsToggle = defaults.string(legacyBehaviorKey) == "toggle";
    std::optional<T> toggle = storedTrigger(defaults, toggleTriggerKey);
    std::optional<T> pushToTalk = storedTrigger(defaults, pushToTalkTriggerKey);
    const bool toggleEnabled = storedFlag(defaults, toggleEnabledKey);
    const bool pushToTalkEnabled = storedFlag(defaults, pushToTalkEnabledKey);

    if (!toggle) {
        // The older trigger counts only while neither slot has a readable trigger of its own.
        if (!pushToTalk && legacyTrigger) {
            if (legacyIsToggle) {
                toggle = legacyTrigger;
            } else {
                pushToTalk = legacyTrigger;
                // An older push-to-talk trigger of leftOption stays with that slot, and toggle
                // moves on to rightOption.
                toggle = distinctDefault(HotKeySlot::toggle, legacyTrigger);
            }
        } else {
            toggle = distinctDefault(HotKeySlot::toggle, pushToTalk);
        }
    }
    if (!pushToTalk) pushToTalk = distinctDefault(HotKeySlot::pushToTalk, toggle);
    // With leftControl stored for both, toggle keeps it and push-to-talk becomes leftCommand. If
    // either slot is off, equal triggers are left as they are.
    if (toggleEnabled && pushToTalkEnabled && *toggle == *pushToTalk) {
        pushToTalk = distinctDefault(HotKeySlot::pushToTalk, toggle);
    }
    return {{*toggle, *pushToTalk}, toggleEnabled, pushToTalkEnabled};
}

} // namespace velmora
