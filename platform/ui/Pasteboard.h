#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ui {

// The desktop's clipboard for plain text. The change count grows with every
// write, by this process or any other, so a writer can tell whether its own
// content is still in place.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual int64_t changeCount() = 0;
    // Empties the clipboard; counts as a write.
    virtual void clearContents() = 0;
    // Puts `text` on the clipboard as plain text; false when that failed.
    virtual bool setString(std::string_view text) = 0;
    // The plain text on the clipboard, if there is any.
    virtual std::optional<std::string> string() = 0;
    // How often other programs have read this process's last write (a
    // paste reads it); nothing where the clipboard cannot tell.
    virtual std::optional<int64_t> readsOfLastWrite() { return std::nullopt; }
    // Puts `text` in the selection that a middle click (and xterm's
    // Shift+Insert) pastes, X11's PRIMARY; false where the desktop has none.
    // No change of the clipboard.
    virtual bool setPrimarySelection(std::string_view) { return false; }
};

} // namespace platform::ui
