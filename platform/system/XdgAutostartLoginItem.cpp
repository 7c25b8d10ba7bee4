#include "platform/system/XdgAutostartLoginItem.h"

#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/UserDefaults.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace platform::system {

namespace {

std::string systemReason(const std::string& what, const std::filesystem::path& path, int error) {
    return what + " \"" + path.string() + "\": " + std::strerror(error);
}

// A command-line argument as desktop entries quote it: inside double quotes,
// with the four characters the quoting rules reserve escaped, and every
// backslash doubled once more because the value is itself an escaped
// string. "%" starts a field code and is doubled.
std::string quotedArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char character : argument) {
        switch (character) {
        case '"':
        case '`':
        case '$':
            quoted += "\\\\";
            quoted += character;
            break;
        case '\\':
            quoted += "\\\\\\\\";
            break;
        case '%':
            quoted += "%%";
            break;
        default:
            quoted += character;
        }
    }
    return quoted + "\"";
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(std::string identifier, std::filesystem::path executable, std::string name,
                                             std::string icon)
    : identifier_(std::move(identifier)), executable_(std::move(executable)), name_(std::move(name)),
      icon_(std::move(icon)) {}

std::filesystem::path XdgAutostartLoginItem::autostartFolder() {
    return platform::foundation::UserDefaults::userConfigurationFolder() / "autostart";
}

std::filesystem::path XdgAutostartLoginItem::entryPath() const {
    return autostartFolder() / (identifier_ + ".desktop");
}

std::string XdgAutostartLoginItem::entryText(const std::filesystem::path& executable, const std::string& name,
                                             const std::string& icon) {
    const std::string path = executable.string();
    for (const std::string* value : {&path, &name, &icon})
        if (value->find_first_of("\n\r") != std::string::npos) return {};
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << name << "\n"
         << "Exec=" << quotedArgument(path) << "\n";
    if (!icon.empty()) text << "Icon=" << icon << "\n";
    text << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

LoginItemStatus XdgAutostartLoginItem::status() const {
    std::error_code error;
    if (executable_.empty() || !std::filesystem::is_regular_file(executable_, error)) {
        return LoginItemStatus::notFound;
    }
    // Anyone may have put anything under the entry's name, and this is read
    // at every launch before any window: a FIFO must not hold the launch up,
    // nor a device or a huge file fill the memory.
    std::string text;
    try {
        text = platform::foundation::readRegularFileContents(entryPath(), XdgAutostartLoginItem::maximumEntryBytes);
    } catch (const std::exception&) {
        return LoginItemStatus::notRegistered;
    }
    std::istringstream entry(text);
    // Only the main group counts; keys of later groups (actions) do not
    // switch the entry off.
    bool inMainGroup = false;
    bool sawMainGroup = false;
    std::string line;
    while (std::getline(entry, line)) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return LoginItemStatus::notRegistered;
        }
    }
    return sawMainGroup ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

void XdgAutostartLoginItem::registerItem() const {
    const std::string text = entryText(executable_, name_, icon_);
    if (text.empty()) {
        throw LoginItemError("The program path \"" + executable_.string() +
                             "\" cannot be written to an autostart entry");
    }
    const std::filesystem::path folder = autostartFolder();
    // Whatever it starts runs as this user at the next login: a folder we
    // make is the user's alone; one already there is the desktop's.
    try {
        platform::foundation::createPrivateDirectories(folder);
    } catch (const platform::foundation::PosixError& folderError) {
        throw LoginItemError(systemReason("Cannot create the autostart folder", folder, folderError.code()));
    }

    // The folder is the desktop's, left as it is; the entry is the user's.
    platform::foundation::AtomicWriteOptions options;
    options.privateFolder = false;
    try {
        platform::foundation::writeFileAtomically(text, entryPath(), options);
    } catch (const platform::foundation::PosixError& writeError) {
        throw LoginItemError(systemReason("Cannot write the autostart entry", entryPath(), writeError.code()));
    }
}

void XdgAutostartLoginItem::unregisterItem() const {
    if (::unlink(entryPath().c_str()) != 0 && errno != ENOENT) {
        throw LoginItemError(systemReason("Cannot remove the autostart entry", entryPath(), errno));
    }
}

} // namespace platform::system
