/*
 * Turns a behaviour into its stored name and back by handing both directions to the shared JSON
 * enum helpers.
 */
#include "Velmora/HotKeys/HotKeyBehavior.h"

#include "platform/foundation/JsonCoding.h"

namespace velmora {

std::string_view rawValue(HotKeyBehavior behavior) {
    return platform::foundation::jsonRawValue(behavior);
}

std::optional<HotKeyBehavior> hotKeyBehaviorFromRawValue(std::string_view rawValue) {
    return platform::foundation::jsonEnumFromRawValue<HotKeyBehavior>(rawValue);
}

} // namespace velmora
