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
// The key that types `keyName` on the keyboard map as the server holds it
// now (asked afresh, not from Xlib's copy, which follows changes only on
// connections that read their events): the key with it unshifted in some
// layout; else the key the keyboard names `placeName` ("LALT"), whatever
// it types now; else any key that has it. 0 when none.
unsigned keycodeOfKeyNow(_XDisplay* display, const std::string& keyName, const std::string& placeName);
// Whether pressing `keycode` alone switches the keyboard layout (an XKB
// action that locks or latches a group, or such a key symbol) in some
// layout of the map the server holds now.
bool keySwitchesLayoutNow(_XDisplay* display, unsigned keycode);

} // namespace platform::input
