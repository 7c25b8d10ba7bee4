#include "platform/system/XdgAutostartLoginItem.h"

#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Uuid.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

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

// An argument written bare where the desktop entry rules let it stand so,
// and quoted otherwise.
std::string writtenArgument(const std::string& argument) {
    constexpr std::string_view needsQuotes = " \t\n\"'\\><~|&;$*?#`()%";
    if (!argument.empty() && argument.find_first_of(needsQuotes) == std::string::npos) return argument;
    return quotedArgument(argument);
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
                                             const std::string& icon, const std::vector<std::string>& launcher) {
    const std::string path = executable.string();
    for (const std::string* value : {&path, &name, &icon})
        if (value->find_first_of("\n\r") != std::string::npos) return {};
    std::string command;
    for (const std::string& argument : launcher) {
        if (argument.find_first_of("\n\r") != std::string::npos) return {};
        command += writtenArgument(argument) + " ";
    }
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << name << "\n"
         << "Exec=" << command << quotedArgument(path) << "\n";
    if (!icon.empty()) text << "Icon=" << icon << "\n";
    text << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

std::optional<std::vector<std::string>> XdgAutostartLoginItem::commandArguments(const std::string& value) {
    // The escapes of every string value come first. One that is no such
    // escape is left for the quoting below, which has "\"" of its own.
    std::string command;
    for (std::size_t at = 0; at < value.size(); ++at) {
        if (value[at] != '\\' || at + 1 == value.size()) {
            command += value[at];
            continue;
        }
        switch (const char next = value[++at]) {
        case 's':
            command += ' ';
            break;
        case 'n':
            command += '\n';
            break;
        case 't':
            command += '\t';
            break;
        case 'r':
            command += '\r';
            break;
        case '\\':
            command += '\\';
            break;
        default:
            command += '\\';
            command += next;
        }
    }
    // Characters that an argument holds only inside quotes.
    constexpr std::string_view reserved = "\t\n\"'\\><~|&;$*?#`()";
    std::vector<std::string> arguments;
    std::size_t at = 0;
    while (at < command.size()) {
        if (command[at] == ' ') {
            ++at;
            continue;
        }
        std::string argument;
        bool quoted = false;
        if (command[at] == '"') {
            quoted = true;
            for (++at;; ++at) {
                if (at == command.size()) return std::nullopt;
                const char character = command[at];
                if (character == '"') break;
                if (character == '\\') {
                    if (++at == command.size()) return std::nullopt;
                    if (std::string_view("\"`$\\").find(command[at]) == std::string_view::npos) return std::nullopt;
                }
                argument += command[at];
            }
            ++at;
            // A quote encloses a whole argument.
            if (at < command.size() && command[at] != ' ') return std::nullopt;
        } else {
            for (; at < command.size() && command[at] != ' '; ++at) {
                if (reserved.find(command[at]) != std::string_view::npos) return std::nullopt;
                argument += command[at];
            }
        }
        // Field codes: "%%" is a percent sign; the codes of files, addresses
        // and the entry expand to nothing at a login, which opens none.
        std::string expanded;
        bool onlyFieldCodes = !quoted;
        for (std::size_t index = 0; index < argument.size(); ++index) {
            if (argument[index] != '%') {
                expanded += argument[index];
                onlyFieldCodes = false;
                continue;
            }
            if (++index == argument.size()) return std::nullopt;
            const char code = argument[index];
            if (code == '%') {
                expanded += '%';
                onlyFieldCodes = false;
            } else if (std::string_view("fFuUick").find(code) == std::string_view::npos) {
                return std::nullopt;
            }
        }
        if (onlyFieldCodes && !argument.empty()) continue;
        arguments.push_back(std::move(expanded));
    }
    return arguments;
}

std::optional<std::size_t> XdgAutostartLoginItem::startedProgramIndex(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    if (std::filesystem::path(arguments.front()).filename() != "env") return 0;
    // "env" sets the variables before it and starts the program after them:
    // the entry starts that one. Options it would read otherwise (a split
    // string, a working folder) leave the command unread.
    std::size_t at = 1;
    bool optionsEnd = false;
    for (; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (!optionsEnd && (argument == "-i" || argument == "--ignore-environment" || argument.starts_with("--unset=")))
            continue;
        if (!optionsEnd && argument == "-u") {
            if (++at == arguments.size()) return std::nullopt;
            continue;
        }
        if (!optionsEnd && argument == "--") {
            optionsEnd = true;
            continue;
        }
        if (!optionsEnd && argument.starts_with("-")) return std::nullopt;
        if (argument.find('=') != std::string::npos && argument.front() != '=') continue;
        return at;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> XdgAutostartLoginItem::programOf(const std::string& argument) {
    const auto isFile = [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::is_regular_file(path, error);
    };
    if (argument.empty()) return std::nullopt;
    if (argument.find('/') != std::string::npos) {
        // A relative path depends on where the session manager stands.
        if (argument.front() != '/' || !isFile(argument)) return std::nullopt;
        return std::filesystem::path(argument);
    }
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty() || folder.front() != '/') continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / argument;
        // The search passes over what cannot be run.
        if (isFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

namespace {

// What an autostart entry says, from its main group.
struct AutostartEntry {
    bool hasMainGroup = false;
    bool switchedOff = false;
    std::optional<std::string> exec;
    std::optional<std::string> tryExec;
};

AutostartEntry parsedEntry(const std::string& text) {
    AutostartEntry parsed;
    std::istringstream entry(text);
    // Only the main group counts; keys of later groups (actions) do not
    // switch the entry off.
    bool inMainGroup = false;
    std::string line;
    while (std::getline(entry, line)) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            parsed.hasMainGroup = parsed.hasMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            parsed.switchedOff = true;
        }
        if (key == "Exec") parsed.exec = value;
        if (key == "TryExec") parsed.tryExec = value;
    }
    return parsed;
}

bool isSameProgram(const std::filesystem::path& program, const std::filesystem::path& executable) {
    std::error_code error;
    return std::filesystem::equivalent(program, executable, error) && !error;
}

} // namespace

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
    const AutostartEntry entry = parsedEntry(text);
    if (!entry.hasMainGroup || entry.switchedOff || !entry.exec) return LoginItemStatus::notRegistered;
    // A session manager passes over an entry whose trial program is missing.
    if (entry.tryExec && !programOf(*entry.tryExec)) return LoginItemStatus::notRegistered;
    const auto arguments = commandArguments(*entry.exec);
    if (!arguments) return LoginItemStatus::notRegistered;
    const auto started = startedProgramIndex(*arguments);
    // The launcher ("env") must be there too, or nothing starts.
    if (!started || (*started > 0 && !programOf(arguments->front()))) return LoginItemStatus::notRegistered;
    const auto program = programOf((*arguments)[*started]);
    if (!program || !isSameProgram(*program, executable_)) return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

bool XdgAutostartLoginItem::adoptEntryOfAnotherInstallation() const {
    std::error_code error;
    if (executable_.empty() || !std::filesystem::is_regular_file(executable_, error)) return false;
    std::string text;
    try {
        text = platform::foundation::readRegularFileContents(entryPath(), XdgAutostartLoginItem::maximumEntryBytes);
    } catch (const std::exception&) {
        return false;
    }
    const auto named = programOfOurEntry(text);
    if (!named) return false;
    if (const auto program = programOf(named->string()); program && isSameProgram(*program, executable_)) return false;
    try {
        registerItem();
    } catch (const LoginItemError&) {
        return false;
    }
    return true;
}

std::optional<std::filesystem::path> XdgAutostartLoginItem::programOfOurEntry(const std::string& text) const {
    const AutostartEntry entry = parsedEntry(text);
    if (!entry.exec) return std::nullopt;
    const auto arguments = commandArguments(*entry.exec);
    if (!arguments || arguments->size() != 1) return std::nullopt;
    const std::filesystem::path named = arguments->front();
    // Ours only as some installation of ours wrote it, byte for byte: with
    // the icon, or without it as the first ones did.
    if (text != entryText(named, name_, icon_) && text != entryText(named, name_, "")) return std::nullopt;
    return named;
}

std::optional<std::string> XdgAutostartLoginItem::entryInPlace() const {
    try {
        return platform::foundation::readRegularFileContents(entryPath(), XdgAutostartLoginItem::maximumEntryBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void XdgAutostartLoginItem::setAside(const std::optional<std::string>& replaced, const std::string& replacement) const {
    // An entry the user wrote or changed is theirs: a copy of it stays
    // beside, under a name no session starts (only "*.desktop" files are
    // entries). One an installation of ours wrote holds nothing of theirs.
    if (!replaced || *replaced == replacement || programOfOurEntry(*replaced)) return;
    const std::filesystem::path copy =
        autostartFolder() / (identifier_ + ".desktop.replaced-" + platform::foundation::Uuid::random().uuidString());
    platform::foundation::AtomicWriteOptions options;
    options.privateFolder = false;
    try {
        platform::foundation::writeFileAtomically(*replaced, copy, options);
    } catch (const platform::foundation::PosixError& writeError) {
        throw LoginItemError(systemReason("Cannot keep a copy of the autostart entry", copy, writeError.code()));
    }
}

void XdgAutostartLoginItem::registerItem() const {
    const std::optional<std::string> replaced = entryInPlace();
    // A launcher the user put before the program ("env" and its variables,
    // to scale the windows, say) stays before this one.
    std::vector<std::string> launcher;
    if (replaced) {
        const AutostartEntry entry = parsedEntry(*replaced);
        const auto arguments = entry.exec ? commandArguments(*entry.exec) : std::nullopt;
        const auto started = arguments ? startedProgramIndex(*arguments) : std::nullopt;
        if (started) launcher.assign(arguments->begin(), arguments->begin() + static_cast<std::ptrdiff_t>(*started));
    }
    const std::string text = entryText(executable_, name_, icon_, launcher);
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

    setAside(replaced, text);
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
    setAside(entryInPlace(), {});
    if (::unlink(entryPath().c_str()) != 0 && errno != ENOENT) {
        throw LoginItemError(systemReason("Cannot remove the autostart entry", entryPath(), errno));
    }
}

} // namespace platform::system
