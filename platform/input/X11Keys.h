#pragma once

#include <string>

struct _XDisplay;

namespace platform::input {

// The X modifier mask (ShiftMask, Mod1Mask, …) that carries `keyName` in the
// server's modifier map, or `fallback` when the key is on none.
unsigned modifierMaskOfKey(_XDisplay* display, const char* keyName, unsigned fallback);
// KeyModifier bits as X modifier masks of this server.
unsigned x11ModifierMask(_XDisplay* display, unsigned modifiers);
// The key code of an X key name; 0 when the keyboard map lacks it.
unsigned keycodeOfKey(_XDisplay* display, const std::string& keyName);

} // namespace platform::input
