#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"

#include <string>

namespace velmora {

// The keys a program pastes the clipboard with: most take Ctrl+V, a
// terminal takes its own (Ctrl+V there types a control character), and
// xterm pastes its selection with Shift+Insert.
enum class PasteKey { controlV, controlShiftV, shiftInsert };

// The keys as the shortcut pickers name them in `language` ("Strg+Umschalt+V").
std::string pasteKeyName(PasteKey key, InterfaceLanguage language);

} // namespace velmora
