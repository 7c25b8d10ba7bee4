#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::input {

class X11Connection;

// Types key combinations into the focused window, as this process's own
// input: the process's key listeners never take them for the user's.
class SyntheticKeyboard {
public:
    // Throws InputError: noDisplay, or missingExtension without XTest.
    explicit SyntheticKeyboard(const std::string& displayName = {});
    ~SyntheticKeyboard();
    SyntheticKeyboard(const SyntheticKeyboard&) = delete;
    SyntheticKeyboard& operator=(const SyntheticKeyboard&) = delete;

    // Presses the keys (X key names) in order and releases them in reverse
    // order; returns once the server has them. Throws InputError unknownKey
    // before typing anything.
    void typeCombination(const std::vector<std::string>& keyNames);
    // Control+V.
    void paste() { typeCombination({"Control_L", "v"}); }

private:
    std::unique_ptr<X11Connection> connection_;
};

} // namespace platform::input
