#pragma once

namespace platform::input {

// Modifier keys of a key combination, as bits; Super is the key the
// keyboard labels with the system logo, Alt the Option key of Apple
// keyboards.
enum KeyModifier : unsigned {
    shiftModifier = 1u << 0,
    controlModifier = 1u << 1,
    altModifier = 1u << 2,
    superModifier = 1u << 3,
};

} // namespace platform::input
