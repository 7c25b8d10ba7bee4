#pragma once

#include "platform/system/LoginItemStatus.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::system {

// An autostart entry that could not be written or removed; carries the
// system's reason.
class LoginItemError : public std::runtime_error {
public:
    explicit LoginItemError(const std::string& description) : std::runtime_error(description) {}

    std::string localizedDescription() const { return what(); }
};

// The application as a login item of the desktop session: a desktop entry
// "<identifier>.desktop" in "$XDG_CONFIG_HOME/autostart" (else
// "~/.config/autostart"), which session managers following the XDG
// autostart rules launch at login. Only an entry that starts this program
// counts as registered: one the user switched off in the desktop's own tools
// ("Hidden=true", "X-GNOME-Autostart-enabled=false"), or whose command
// starts another program or one that is not there (an earlier installation
// elsewhere, since moved or removed), does not.
class XdgAutostartLoginItem {
public:
    // Our entry has a few hundred bytes; a file far larger is no entry of
    // ours and counts as none.
    static constexpr std::size_t maximumEntryBytes = std::size_t{64} << 10;

    // `executable` is the program the entry starts; `name` the entry's
    // display name and `icon` the icon theme's name of its icon (none when
    // empty), as the application's own desktop entry has them. The
    // autostart folder is found on every call, so a changed environment is
    // followed.
    XdgAutostartLoginItem(std::string identifier, std::filesystem::path executable, std::string name, std::string icon);

    // The folder the user's session reads autostart entries from.
    static std::filesystem::path autostartFolder();
    std::filesystem::path entryPath() const;

    // Never throws and never waits: an entry that cannot be read, or that
    // is no regular file (a link to one is followed) of at most
    // `maximumEntryBytes`, counts as not registered.
    LoginItemStatus status() const;
    // Writes the entry atomically (creating the folder). Throws
    // LoginItemError.
    void registerItem() const;
    // An entry as an earlier installation of the application wrote it,
    // switched on and untouched since, that starts another program (or one
    // that is gone) is written anew for this program, so that the login
    // starts the program the user now runs. An entry the user wrote or
    // changed is left alone. Answers whether it was written; never throws.
    bool adoptEntryOfAnotherInstallation() const;
    // Removes the entry; a missing entry is fine. Throws LoginItemError.
    void unregisterItem() const;
    // Both keep a copy of an entry they replace or remove that the user
    // wrote or changed, beside it as "<identifier>.desktop.replaced-<UUID>";
    // writing keeps a launcher the user's command had before the program
    // ("env" with its variables).

    // The entry's text for `executable`, started through `launcher` (its
    // arguments before the program) when that is not empty; empty when the
    // path cannot be written as a desktop-entry command (a line break in
    // it, or in the name, icon or launcher).
    static std::string entryText(const std::filesystem::path& executable, const std::string& name,
                                 const std::string& icon, const std::vector<std::string>& launcher = {});

    // The arguments of a desktop entry's command (its "Exec" value as the
    // file holds it): the value's escapes undone, the arguments split at
    // spaces and their quoting undone, "%%" made "%" and the field codes of
    // files, addresses and the entry taken out, as the desktop entry rules
    // say. Nothing for a command that breaks those rules (an open quote, an
    // escape or a reserved character out of place, an unknown field code).
    static std::optional<std::vector<std::string>> commandArguments(const std::string& value);
    // Which of a command's arguments names the program it starts: the first,
    // or the one "env" starts after its variables and its options that
    // unset or clear them. Nothing for an empty command or an "env" that
    // starts nothing or is told more than that.
    static std::optional<std::size_t> startedProgramIndex(const std::vector<std::string>& arguments);
    // The program a command's first argument names: a path as it stands,
    // a bare name looked up in $PATH. Nothing when no such program is there.
    static std::optional<std::filesystem::path> programOf(const std::string& argument);

private:
    // The program an entry that an installation of ours wrote, byte for
    // byte, names; nothing for any other text.
    std::optional<std::filesystem::path> programOfOurEntry(const std::string& text) const;
    std::optional<std::string> entryInPlace() const;
    void setAside(const std::optional<std::string>& replaced, const std::string& replacement) const;

    std::string identifier_;
    std::filesystem::path executable_;
    std::string name_;
    std::string icon_;
};

} // namespace platform::system
