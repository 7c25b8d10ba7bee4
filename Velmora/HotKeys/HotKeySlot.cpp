/*
 * Turns a slot into its stored name and back by handing both directions to the shared JSON enum
 * helpers.
 */
#include "Velmora/HotKeys/HotKeySlot.h"

#include "platform/foundation/JsonCoding.h"

namespace velmora {

std::string_view rawValue(HotKeySlot slot) {
    return platform::foundation::jsonRawValue(slot);
}

std::optional<HotKeySlot> hotKeySlotFromRawValue(std::string_view rawValue) {
    return platform::foundation::jsonEnumFromRawValue<HotKeySlot>(rawValue);
}

} // namespace velmora
