#pragma once

#include "platform/foundation/JsonValue.h"

#include <string>

namespace velmora {

// A stored value that a reader of the preferences left unread, as the log
// names it: compact JSON as one printable line (format characters such as
// direction overrides shown as symbols), cut short before a character.
std::string skippedStoredValue(const platform::foundation::JsonValue& value);

} // namespace velmora
