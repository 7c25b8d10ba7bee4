#pragma once

// What no text of the application may say: it runs on a Linux desktop, so
// it speaks of this computer, its settings and its offline recognizer, and
// names keys as the keyboard does. Shared by the scans of the string tables
// and of the error texts.

#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// Names of other platforms, their products and their key symbols.
inline const std::vector<std::string_view>& otherPlatformNames() {
    static const std::vector<std::string_view> names = {
        "Mac", "Macs", "macOS", "MacBook", "Apple", "Apples", "iCloud", "Finder", "Dock", "Launchpad", "Spotlight",
        "Siri", "System Settings", "System Preferences", "Systemeinstellungen", "Windows",
        // Command, Option, Control and Shift as the other platform draws them.
        "\u2318", "\u2325", "\u2303", "\u21E7"};
    return names;
}

// The names of `otherPlatformNames` that `text` holds as words of their
// own: "Mac" counts, "Macro" does not.
inline std::vector<std::string> otherPlatformNamesIn(std::string_view text) {
    const auto isAsciiLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::vector<std::string> found;
    for (std::string_view name : otherPlatformNames()) {
        const bool isWord = isAsciiLetter(name.front());
        for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
            const std::size_t end = at + name.size();
            if (isWord && ((at > 0 && isAsciiLetter(text[at - 1])) || (end < text.size() && isAsciiLetter(text[end]))))
                continue;
            found.emplace_back(name);
            break;
        }
    }
    return found;
}

} // namespace velmora::testing
