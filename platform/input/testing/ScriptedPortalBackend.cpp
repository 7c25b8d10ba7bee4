// A desktop portal backend of the tests' own, for the real portal frontend
// to talk to: it implements the global shortcuts, remote desktop and
// settings backends as a desktop would, without asking anyone, and a control
// interface through which a test makes shortcuts fire, changes settings and
// reads what the frontend passed on.
//
//   scripted_portal_backend --name <bus name> [--x-display <display>]
//                           [--unbound <shortcut id>]... [--bind <id>=<description>]...
//                           [--refuse-keyboard] [--setting <namespace> <key> <value>]...
//
// --x-display types the remote keyboard's keys into that X server (on which
// the test's Wayland compositor reads its keyboard); --unbound leaves a
// shortcut without a key, --bind binds another key than the preferred one,
// --refuse-keyboard answers the remote desktop's start as a user who
// declines; --setting gives a setting the desktop holds from the start, its
// value written "b:true", "u:1" or "s:text". It writes "ready" to standard
// error once it owns its name, and ends with the bus.
#include "platform/input/PortalBus.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::input::PortalBus;
using platform::input::PortalValue;

// All three backend interfaces are served at this one path, and their signals must name it too, so
// `fire` and `changeSetting` share the constant with the registration in `main`.
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* shortcutsInterface = "org.freedesktop.impl.portal.GlobalShortcuts";
constexpr const char* remoteDesktopInterface = "org.freedesktop.impl.portal.RemoteDesktop";
constexpr const char* settingsInterface = "org.freedesktop.impl.portal.Settings";
constexpr const char* controlPath = "/org/velmora/test";
constexpr const char* controlInterface = "org.velmora.test.ScriptedPortal";
// Goes out as the first field of the restore data in `startKeyboard`. `selectDevices` does not
// compare against it: data of any maker counts as long as it has three fields.
constexpr const char* restoreDataName = "velmora-test";

// One shortcut as `bindShortcuts` took it in. `triggerDescription` is the only field the backend
// decides itself; it stays empty for a shortcut left without a key.
struct Shortcut {
    std::string identifier;
    std::string description;
    std::string preferredTrigger;
    std::string triggerDescription;
};

// A setting's value: a truth value, a whole number or a text.
struct SettingValue {
    // Doubles as the D-Bus type code: `appendSetting` uses it as the variant's signature, so it
    // has to be 'b', 'u' or 's', and it tells which one of the fields below holds the value.
    char type = 'u';
    bool flag = false;
    std::uint32_t number = 0;
    std::string text;
};

// Everything the handlers know. `main` fills in the options before the bus is served, and
// afterwards the handlers and the monitor's recorder change it from the one loop in `main`, so
// nothing here needs a lock.
struct Backend {
    sd_bus* bus = nullptr;
    Display* display = nullptr;
    std::set<std::string> unbound;
    // Shortcut identifier to the key description it is bound with. An identifier that is also in
    // `unbound` is still bound, because `bindShortcuts` looks here first.
    std::map<std::string, std::string> rebound;
    bool refusesKeyboard = false;

    // Open shortcut sessions by their object path, each with what its latest bind request asked
    // for. Presence in this map or in `keyboardSessions` is what makes a session object exist for
    // `findSession`.
    std::map<std::string, std::vector<Shortcut>> shortcutSessions;
    // The session that bound an identifier last. Entries outlive their session, so a reader must
    // also check that the path is still in `shortcutSessions`, as `fire` does.
    std::map<std::string, std::string> sessionOfShortcut;
    // The history of all bind requests in order. Unlike the lists in `shortcutSessions` it is not
    // cleared by a new bind or a closed session, so a shortcut bound twice is listed twice.
    std::vector<Shortcut> bindings;
    // Remote desktop sessions and whether each came with restore data.
    std::map<std::string, bool> keyboardSessions;
    // Keysym and state as they arrived, recorded whether or not an X display is there to type
    // into.
    std::vector<std::pair<int, unsigned>> keyEvents;
    unsigned questions = 0;
    // Numbers the restore tokens, so that each successful start hands out a different one,
    // beginning with "restore-token-1".
    unsigned issuedTokens = 0;
    // The restore token each program's keyboard request brought (empty for
    // none), as the program sent it to the frontend.
    std::vector<std::string> offeredTokens;
    // The desktop's settings by namespace and key.
    std::map<std::string, std::map<std::string, SettingValue>> settings;
};

// The vtables are registered with null user data, so the handlers reach their state through this
// object and ignore their `void*` argument.
Backend backend;

// "CTRL+ALT+space" as a desktop shows it: "Ctrl+Alt+Space".
std::string describe(const std::string& trigger) {
    static const std::map<std::string, std::string> modifiers = {
        {"CTRL", "Ctrl"}, {"ALT", "Alt"}, {"SHIFT", "Shift"}, {"LOGO", "Super"}};
    std::string description;
    std::size_t start = 0;
    // The comparison is `<=` so that the last part is handled as well. For "CTRL+ALT+space" (14
    // characters) the parts start at 0, 5 and 9; the third finds no further '+', ends at 14 and
    // moves `start` to 15, which ends the loop. An empty trigger runs once with an empty part and
    // gives an empty description.
    while (start <= trigger.size()) {
        const std::size_t end = std::min(trigger.find('+', start), trigger.size());
        std::string part = trigger.substr(start, end - start);
        if (auto modifier = modifiers.find(part); modifier != modifiers.end()) part = modifier->second;
        // Modifiers from the table already begin with a capital, so this changes key names such as
        // "space". The cast to unsigned char is needed because `toupper` is undefined for negative
        // values, which a plain char can hold.
        if (!part.empty()) part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
        description += (description.empty() ? "" : "+") + part;
        start = end + 1;
    }
    return description;
}

// Timestamp for the shortcut signals, from a clock that does not jump when the wall time is set.
// 12 s and 345,678,901 ns give 12,345. The 64-bit return type matters: `fire` passes the value
// through variable arguments as a D-Bus "t", which reads exactly 64 bits.
std::uint64_t milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

// Appends "a(sa{sv})" of the shortcuts with their descriptions and keys.
int appendShortcuts(sd_bus_message* message, const std::vector<Shortcut>& shortcuts) {
    // Here and in the reply builders below, `result` carries the first failure along: each later
    // step runs only while it is not negative, so the error that reaches the caller is the one
    // that happened first. Each opened container needs its own close, innermost first, before the
    // message can be sent.
    int result = sd_bus_message_open_container(message, SD_BUS_TYPE_ARRAY, "(sa{sv})");
    for (const Shortcut& shortcut : shortcuts) {
        if (result >= 0) result = sd_bus_message_open_container(message, SD_BUS_TYPE_STRUCT, "sa{sv}");
        if (result >= 0) result = sd_bus_message_append(message, "s", shortcut.identifier.c_str());
        if (result >= 0) {
            result = PortalBus::appendOptions(message, {{"description", 's', shortcut.description},
                                                        {"trigger_description", 's', shortcut.triggerDescription}});
        }
        if (result >= 0) result = sd_bus_message_close_container(message);
    }
    if (result >= 0) result = sd_bus_message_close_container(message);
    return result;
}

// Replies "ua{sv}" with the response code and, when given, the shortcuts.
int replyWithShortcuts(sd_bus_message* call, unsigned response, const std::vector<Shortcut>* shortcuts) {
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) result = sd_bus_message_append(reply, "u", response);
    if (result >= 0) result = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "{sv}");
    // A null pointer leaves the dictionary empty, while a pointer to an empty list still writes a
    // "shortcuts" entry holding an empty array.
    if (result >= 0 && shortcuts) {
        result = sd_bus_message_open_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv");
        if (result >= 0) result = sd_bus_message_append(reply, "s", "shortcuts");
        if (result >= 0) result = sd_bus_message_open_container(reply, SD_BUS_TYPE_VARIANT, "a(sa{sv})");
        if (result >= 0) result = appendShortcuts(reply, *shortcuts);
        if (result >= 0) result = sd_bus_message_close_container(reply);
        if (result >= 0) result = sd_bus_message_close_container(reply);
    }
    if (result >= 0) result = sd_bus_message_close_container(reply);
    // With a null bus the message goes out on the connection it was created for, which is that of
    // the call being answered.
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    // Sending takes its own reference, so this one is released on success and failure alike. It
    // also holds when the reply was never created, as unref accepts null.
    sd_bus_message_unref(reply);
    return result;
}

// The answer of requests that have nothing to return but their response code: 0 where the request
// was carried out, 1 where `startKeyboard` plays the declining user.
int replyEmpty(sd_bus_message* call, unsigned response) {
    return replyWithShortcuts(call, response, nullptr);
}

int createShortcutSession(sd_bus_message* call, void*, sd_bus_error*) {
    const char* handle = nullptr;
    const char* session = nullptr;
    const char* application = nullptr;
    // The strings read here point into the message and live only as long as it does; using them as
    // map keys copies them. The trailing options stay unread. A negative return makes sd-bus
    // answer the caller with an error, so no reply is built on this path.
    if (sd_bus_message_read(call, "oos", &handle, &session, &application) < 0) return -EINVAL;
    backend.shortcutSessions[session] = {};
    return replyEmpty(call, 0);
}

// Replaces the session's shortcuts with those requested, decides each one's key from the
// command-line options, and answers with the outcome. The same entries go into the history that
// `listBindings` reports and into the index that `fire` looks up.
int bindShortcuts(sd_bus_message* call, void*, sd_bus_error*) {
    const char* handle = nullptr;
    const char* session = nullptr;
    if (sd_bus_message_read(call, "oo", &handle, &session) < 0) return -EINVAL;
    PortalValue requested;
    if (PortalBus::readValue(call, requested) < 0) return -EINVAL;
    // A reference into the map, so clearing and filling it changes the session itself. The clear
    // makes a second bind replace the first one instead of adding to it.
    std::vector<Shortcut>& bound = backend.shortcutSessions[session];
    bound.clear();
    for (const PortalValue& item : requested.items) {
        // An entry is a pair of identifier and options; one with fewer parts is skipped, since
        // both are indexed below.
        if (item.items.size() < 2) continue;
        Shortcut shortcut;
        shortcut.identifier = item.items[0].text;
        shortcut.description = item.items[1].textEntry("description").value_or("");
        shortcut.preferredTrigger = item.items[1].textEntry("preferred_trigger").value_or("");
        // Three outcomes. With "--bind talk=F9" the shortcut "talk" reads "F9" whatever it
        // preferred. With "--unbound talk" the description stays empty, but the shortcut is still
        // recorded and can still be fired. Otherwise a preferred "CTRL+space" reads "Ctrl+Space".
        if (auto other = backend.rebound.find(shortcut.identifier); other != backend.rebound.end()) {
            shortcut.triggerDescription = other->second;
        } else if (!backend.unbound.contains(shortcut.identifier)) {
            shortcut.triggerDescription = describe(shortcut.preferredTrigger);
        }
        backend.bindings.push_back(shortcut);
        // The last session to bind an identifier receives its signals; an earlier session with the
        // same identifier no longer does.
        backend.sessionOfShortcut[shortcut.identifier] = session;
        bound.push_back(shortcut);
    }
    return replyWithShortcuts(call, 0, &bound);
}

int listShortcuts(sd_bus_message* call, void*, sd_bus_error*) {
    const char* handle = nullptr;
    const char* session = nullptr;
    if (sd_bus_message_read(call, "oo", &handle, &session) < 0) return -EINVAL;
    return replyWithShortcuts(call, 0, &backend.shortcutSessions[session]);
}

int createKeyboardSession(sd_bus_message* call, void*, sd_bus_error*) {
    const char* handle = nullptr;
    const char* session = nullptr;
    if (sd_bus_message_read(call, "oo", &handle, &session) < 0) return -EINVAL;
    // False until `selectDevices` sees restore data, so a session started without selecting
    // devices counts as one the user is asked about.
    backend.keyboardSessions[session] = false;
    return replyEmpty(call, 0);
}

// Notes for `startKeyboard` whether the session brought restore data. The device types asked for
// are not looked at.
int selectDevices(sd_bus_message* call, void*, sd_bus_error*) {
    const char* handle = nullptr;
    const char* session = nullptr;
    const char* application = nullptr;
    if (sd_bus_message_read(call, "oos", &handle, &session, &application) < 0) return -EINVAL;
    PortalValue options;
    if (PortalBus::readValue(call, options) < 0) return -EINVAL;
    // Restore data is "(suv)": who made it, its version and its content.
    std::string restored;
    if (const PortalValue* data = options.find("restore_data"); data && data->items.size() == 3) {
        // Only whether this string is empty matters. The colon makes it non-empty for any restore
        // data with three fields, even if the fields themselves are blank.
        restored = data->items[0].text + ":" + data->items[2].text;
    }
    backend.keyboardSessions[session] = !restored.empty();
    return replyEmpty(call, 0);
}

int startKeyboard(sd_bus_message* call, void*, sd_bus_error*) {
    const char* handle = nullptr;
    const char* session = nullptr;
    if (sd_bus_message_read(call, "oo", &handle, &session) < 0) return -EINVAL;
    // Without restore data a desktop would ask its user here.
    if (!backend.keyboardSessions[session]) ++backend.questions;
    if (backend.refusesKeyboard) return replyEmpty(call, 1);
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(call, &reply);
    // Besides the restore data a desktop keeps, the token a frontend hands
    // the program for it: frontends older than the persistence of remote
    // desktop sessions pass the answer on as it is.
    const std::string token = "restore-token-" + std::to_string(++backend.issuedTokens);
    if (result >= 0) {
        // The 4 is the number of dictionary entries that follow, and each entry is a key, a
        // signature and its values; the count has to change when an entry is added or removed.
        // "restore_data" is a struct whose last field is a variant, hence the extra "s" in front
        // of "keyboard".
        result =
            sd_bus_message_append(reply, "ua{sv}", 0u, 4, "devices", "u", 1u, "persist_mode", "u", 2u, "restore_data",
                                  "(suv)", restoreDataName, 1u, "s", "keyboard", "restore_token", "s", token.c_str());
    }
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return result;
}

int notifyKeyboardKeysym(sd_bus_message* call, void*, sd_bus_error*) {
    const char* session = nullptr;
    PortalValue options;
    int keysym = 0;
    unsigned state = 0;
    // The order follows the signature "oa{sv}iu": the options must be read, though they go unused,
    // because the message is read front to back and the keysym and state lie behind them. The
    // short-circuiting `||` keeps the three reads in that order.
    if (sd_bus_message_read(call, "o", &session) < 0 || PortalBus::readValue(call, options) < 0 ||
        sd_bus_message_read(call, "iu", &keysym, &state) < 0) {
        return -EINVAL;
    }
    backend.keyEvents.emplace_back(keysym, state);
    if (backend.display) {
        const KeyCode code = XKeysymToKeycode(backend.display, static_cast<KeySym>(keysym));
        // Zero means that no key of the X server's current layout produces the keysym. Nothing is
        // typed then, but the event is already recorded and the call still succeeds.
        if (code != 0) {
            XTestFakeKeyEvent(backend.display, code, state == 1, CurrentTime);
            // Xlib only queues the fake event. The main loop does not watch the X connection, so
            // without this flush the key could stay in the buffer.
            XFlush(backend.display);
        }
    }
    return sd_bus_reply_method_return(call, "");
}

// Serves shortcut and keyboard sessions alike. The path the call was sent to is the session's
// handle, and erasing from the map that does not hold it does nothing. From then on `findSession`
// denies the path and `fire` no longer signals for it.
int closeSession(sd_bus_message* call, void*, sd_bus_error*) {
    const std::string path = sd_bus_message_get_path(call);
    backend.shortcutSessions.erase(path);
    backend.keyboardSessions.erase(path);
    return sd_bus_reply_method_return(call, "");
}

// sd-bus asks this for paths under the session prefix. Returning 1 lets the session interface
// answer there; 0 makes the object not exist, so closing an unknown or already closed session
// fails with an error.
int findSession(sd_bus*, const char* path, const char*, void*, void** found, sd_bus_error*) {
    *found = nullptr;
    return backend.shortcutSessions.contains(path) || backend.keyboardSessions.contains(path) ? 1 : 0;
}

// Property getters write the value into the reply, which sd-bus has already opened for them. The
// tables declare these properties constant, so a getter must return the same value for the life of
// the process.
int shortcutsVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 1u);
}

int remoteDesktopVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 2u);
}

int availableDeviceTypes(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 7u);
}

// "b:true", "u:1" or "s:text"; nothing for another form.
std::optional<SettingValue> parseSetting(const std::string& written) {
    // Two characters are the shortest form: "s:" is a valid empty text, while "b:" and "u:" fail
    // their own checks below.
    if (written.size() < 2 || written[1] != ':') return std::nullopt;
    SettingValue value;
    value.type = written[0];
    const std::string text = written.substr(2);
    if (value.type == 'b' && (text == "true" || text == "false")) {
        value.flag = text == "true";
        return value;
    }
    // The digit check comes before the conversion because `std::stoul` throws on text without a
    // number and would accept leading blanks, a sign or trailing characters. "u:1" gives 1; "u:-1"
    // and "u:1x" are refused.
    if (value.type == 'u' && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        value.number = static_cast<std::uint32_t>(std::stoul(text));
        return value;
    }
    if (value.type == 's') {
        value.text = text;
        return value;
    }
    return std::nullopt;
}

int appendSetting(sd_bus_message* message, const SettingValue& value) {
    // The type character followed by a terminator is a complete one-type signature.
    const char signature[2] = {value.type, 0};
    int result = sd_bus_message_open_container(message, SD_BUS_TYPE_VARIANT, signature);
    if (result >= 0) {
        if (value.type == 'b') {
            // sd-bus reads a "b" from the variable arguments as an int, hence 1 or 0 instead of
            // the bool.
            result = sd_bus_message_append(message, "b", value.flag ? 1 : 0);
        } else if (value.type == 'u') {
            result = sd_bus_message_append(message, "u", value.number);
        } else {
            result = sd_bus_message_append(message, "s", value.text.c_str());
        }
    }
    if (result >= 0) result = sd_bus_message_close_container(message);
    return result;
}

// A namespace asked for: by its name, by a prefix ending in "*", or by an
// empty list, which asks for all.
bool namespaceIsAsked(const std::string& nameSpace, const std::vector<std::string>& asked) {
    if (asked.empty()) return true;
    for (const std::string& pattern : asked) {
        if (pattern == nameSpace) return true;
        // The text before the star is compared as a plain prefix: "org.example.*" takes in
        // "org.example.a" but not "org.example" itself, and "*" alone leaves an empty prefix that
        // matches everything.
        if (!pattern.empty() && pattern.back() == '*' && nameSpace.starts_with(pattern.substr(0, pattern.size() - 1)))
            return true;
    }
    return false;
}

// Answers with the namespaces asked for, each with all its keys. The patterns have to be read to
// the end first, because the reply is filtered by them.
int readAllSettings(sd_bus_message* call, void*, sd_bus_error*) {
    std::vector<std::string> asked;
    int result = sd_bus_message_enter_container(call, SD_BUS_TYPE_ARRAY, "s");
    const char* pattern = nullptr;
    while (result >= 0 && (result = sd_bus_message_read(call, "s", &pattern)) > 0) asked.emplace_back(pattern);
    // The read gives 0 at the end of the array, which ends the loop without an error; a negative
    // value here is a real failure.
    if (result < 0 || sd_bus_message_exit_container(call) < 0) return -EINVAL;
    sd_bus_message* reply = nullptr;
    result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) result = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
    for (const auto& [nameSpace, values] : backend.settings) {
        // The first condition also skips the remaining namespaces once a step has failed, so that
        // `result` is not overwritten by the next open.
        if (result < 0 || !namespaceIsAsked(nameSpace, asked)) continue;
        result = sd_bus_message_open_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}");
        if (result >= 0) result = sd_bus_message_append(reply, "s", nameSpace.c_str());
        if (result >= 0) result = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "{sv}");
        for (const auto& [key, value] : values) {
            if (result >= 0) result = sd_bus_message_open_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv");
            if (result >= 0) result = sd_bus_message_append(reply, "s", key.c_str());
            if (result >= 0) result = appendSetting(reply, value);
            if (result >= 0) result = sd_bus_message_close_container(reply);
        }
        if (result >= 0) result = sd_bus_message_close_container(reply);
        if (result >= 0) result = sd_bus_message_close_container(reply);
    }
    if (result >= 0) result = sd_bus_message_close_container(reply);
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return result;
}

int readSetting(sd_bus_message* call, void*, sd_bus_error* error) {
    const char* nameSpace = nullptr;
    const char* key = nullptr;
    if (sd_bus_message_read(call, "ss", &nameSpace, &key) < 0) return -EINVAL;
    const SettingValue* value = nullptr;
    if (const auto values = backend.settings.find(nameSpace); values != backend.settings.end()) {
        if (const auto found = values->second.find(key); found != values->second.end()) value = &found->second;
    }
    // Setting the error returns a negative number, and sd-bus sends the filled-in error as the
    // answer. An unknown namespace and an unknown key give the same one.
    if (!value) return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) result = appendSetting(reply, *value);
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return result;
}

int settingsVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 1u);
}

// Control: ChangeSetting(sss) sets a setting (its value written as for
// --setting) and tells the frontend, as a desktop does when its user
// changes one.
int changeSetting(sd_bus_message* call, void*, sd_bus_error*) {
    const char* nameSpace = nullptr;
    const char* key = nullptr;
    const char* written = nullptr;
    if (sd_bus_message_read(call, "sss", &nameSpace, &key, &written) < 0) return -EINVAL;
    // Parsed before anything is stored, so a value in another form leaves the settings as they
    // were and brings the caller an error.
    const auto value = parseSetting(written);
    if (!value) return -EINVAL;
    // Stored before the signal goes out, so that a client which reads the setting in answer to the
    // signal gets the new value. An unknown namespace or key is added.
    backend.settings[nameSpace][key] = *value;
    sd_bus_message* signal = nullptr;
    int result = sd_bus_message_new_signal(backend.bus, &signal, portalPath, settingsInterface, "SettingChanged");
    if (result >= 0) result = sd_bus_message_append(signal, "ss", nameSpace, key);
    if (result >= 0) result = appendSetting(signal, *value);
    if (result >= 0) result = sd_bus_send(backend.bus, signal, nullptr);
    sd_bus_message_unref(signal);
    // Writes the signal out at once. It precedes the reply on the same connection, so when the
    // control call returns the change has already been announced.
    if (result >= 0) sd_bus_flush(backend.bus);
    return result < 0 ? result : sd_bus_reply_method_return(call, "");
}

// Control: Activate(s) and Deactivate(s) fire a shortcut's signal.
int fire(sd_bus_message* call, bool activated) {
    const char* identifier = nullptr;
    if (sd_bus_message_read(call, "s", &identifier) < 0) return -EINVAL;
    const auto session = backend.sessionOfShortcut.find(identifier);
    // The index alone is not enough, as it keeps the identifiers of closed sessions.
    const bool found = session != backend.sessionOfShortcut.end() && backend.shortcutSessions.contains(session->second);
    if (found) {
        // The final 0 is the number of entries in the options dictionary. The session path tells
        // the frontend which program the signal is for.
        sd_bus_emit_signal(backend.bus, portalPath, shortcutsInterface, activated ? "Activated" : "Deactivated",
                           "osta{sv}", session->second.c_str(), identifier, milliseconds(), 0);
        sd_bus_flush(backend.bus);
    }
    return sd_bus_reply_method_return(call, "b", found);
}

int activate(sd_bus_message* call, void*, sd_bus_error*) {
    return fire(call, true);
}

int deactivate(sd_bus_message* call, void*, sd_bus_error*) {
    return fire(call, false);
}

// The field order of the struct is the contract with whoever calls the control interface:
// identifier, description, preferred trigger, then the description of the key it got. Reading does
// not clear the history.
int listBindings(sd_bus_message* call, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) result = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(ssss)");
    for (const Shortcut& shortcut : backend.bindings) {
        if (result >= 0) {
            result = sd_bus_message_append(reply, "(ssss)", shortcut.identifier.c_str(), shortcut.description.c_str(),
                                           shortcut.preferredTrigger.c_str(), shortcut.triggerDescription.c_str());
        }
    }
    if (result >= 0) result = sd_bus_message_close_container(reply);
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return result;
}

int listKeyEvents(sd_bus_message* call, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) result = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(iu)");
    for (const auto& [keysym, state] : backend.keyEvents) {
        if (result >= 0) result = sd_bus_message_append(reply, "(iu)", keysym, state);
    }
    if (result >= 0) result = sd_bus_message_close_container(reply);
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return result;
}

int listOfferedTokens(sd_bus_message* call, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) result = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "s");
    for (const std::string& token : backend.offeredTokens) {
        if (result >= 0) result = sd_bus_message_append(reply, "s", token.c_str());
    }
    if (result >= 0) result = sd_bus_message_close_container(reply);
    if (result >= 0) result = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return result;
}

int countQuestions(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "u", backend.questions);
}

// sd-bus compares a call's arguments with the signature given here and refuses a mismatch before
// the handler runs. A handler's reads must therefore follow its line in this table, though it may
// stop early and leave trailing arguments unread.
const sd_bus_vtable shortcutsTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CreateSession", "oosa{sv}", "ua{sv}", createShortcutSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("BindShortcuts", "ooa(sa{sv})sa{sv}", "ua{sv}", bindShortcuts, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListShortcuts", "oo", "ua{sv}", listShortcuts, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Activated", "osta{sv}", 0),
    SD_BUS_SIGNAL("Deactivated", "osta{sv}", 0),
    SD_BUS_SIGNAL("ShortcutsChanged", "oa(sa{sv})", 0),
    SD_BUS_PROPERTY("version", "u", shortcutsVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable remoteDesktopTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CreateSession", "oosa{sv}", "ua{sv}", createKeyboardSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SelectDevices", "oosa{sv}", "ua{sv}", selectDevices, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Start", "oossa{sv}", "ua{sv}", startKeyboard, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NotifyKeyboardKeysym", "oa{sv}iu", "", notifyKeyboardKeysym, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("version", "u", remoteDesktopVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AvailableDeviceTypes", "u", availableDeviceTypes, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable settingsTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ReadAll", "as", "a{sa{sv}}", readAllSettings, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Read", "ss", "v", readSetting, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
    SD_BUS_PROPERTY("version", "u", settingsVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// Served below the session prefix instead of at a fixed path, since sessions come and go while the
// process runs; `findSession` decides which paths exist.
const sd_bus_vtable sessionTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", closeSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Closed", "", 0),
    SD_BUS_VTABLE_END,
};

// The tests' side of the backend, on a path and interface of its own beside the portal's. The
// method names and signatures must match what the test's caller sends and expects.
const sd_bus_vtable controlTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Activate", "s", "b", activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Deactivate", "s", "b", deactivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Bindings", "", "a(ssss)", listBindings, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("KeyEvents", "", "a(iu)", listKeyEvents, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Questions", "", "u", countQuestions, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OfferedTokens", "", "as", listOfferedTokens, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ChangeSetting", "sss", "", changeSetting, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Watches the programs' keyboard requests to the frontend, which passes
// only some of their options on to a backend.
sd_bus* openMonitor() {
    // A connection of its own is needed: once it has become a monitor the bus lets it only listen,
    // so the backend could no longer answer calls on it.
    sd_bus* monitor = nullptr;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    int result = address ? sd_bus_new(&monitor) : -ENOENT;
    if (result >= 0) result = sd_bus_set_address(monitor, address);
    // Monitor mode and the bus-client role are settings of a connection that has not started, so
    // both come before `sd_bus_start`.
    if (result >= 0) result = sd_bus_set_monitor(monitor, 1);
    if (result >= 0) result = sd_bus_set_bus_client(monitor, 1);
    if (result >= 0) result = sd_bus_start(monitor);
    sd_bus_message* call = nullptr;
    if (result >= 0) {
        result = sd_bus_message_new_method_call(monitor, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    }
    if (result >= 0) {
        // One match rule (the literals join into a single string) followed by the flags. The rule
        // names the frontend's interface and not the backend's, so only the programs' own requests
        // are seen, not the frontend's calls to this process.
        result = sd_bus_message_append(call, "asu", 1,
                                       "type='method_call',interface='org.freedesktop.portal.RemoteDesktop',"
                                       "member='SelectDevices'",
                                       0u);
    }
    // Waits for the bus's answer, so when this function returns a connection the watching is
    // already in force.
    if (result >= 0) result = sd_bus_call(monitor, call, 0, nullptr, nullptr);
    sd_bus_message_unref(call);
    if (result < 0) {
        sd_bus_unref(monitor);
        return nullptr;
    }
    return monitor;
}

// Takes one watched request. A request without a token adds an empty string, so that the list
// keeps one entry per readable request; one that cannot be read is passed over, since a monitor
// has nobody to answer.
void recordKeyboardRequest(sd_bus_message* message) {
    const char* session = nullptr;
    PortalValue options;
    if (sd_bus_message_read(message, "o", &session) < 0 || PortalBus::readValue(message, options) < 0) return;
    backend.offeredTokens.push_back(options.textEntry("restore_token").value_or(""));
}

} // namespace

int main(int argc, char** argv) {
    std::string name;
    std::string xDisplay;
    for (int i = 1; i < argc; ++i) {
        // A copy of the option's name, taken before the branches below move `i` on to the value.
        // They are separate ifs, and they keep comparing with the name and not with the value just
        // consumed. An option that lacks its value, or is unknown, is ignored.
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--name" && hasValue) name = argv[++i];
        if (argument == "--x-display" && hasValue) xDisplay = argv[++i];
        if (argument == "--unbound" && hasValue) backend.unbound.insert(argv[++i]);
        if (argument == "--bind" && hasValue) {
            const std::string binding = argv[++i];
            const auto equals = binding.find('=');
            // Splits at the first '=', so the description may contain further ones: "talk=Ctrl+="
            // gives "talk" and "Ctrl+=". Without any '=' the option has no effect.
            if (equals != std::string::npos) backend.rebound[binding.substr(0, equals)] = binding.substr(equals + 1);
        }
        if (argument == "--refuse-keyboard") backend.refusesKeyboard = true;
        // Three values must follow, so the last one, at `i + 3`, has to lie inside the arguments.
        if (argument == "--setting" && i + 3 < argc) {
            const std::string nameSpace = argv[++i];
            const std::string key = argv[++i];
            const auto value = parseSetting(argv[++i]);
            if (!value) {
                // `i` already stands on the value here, so this prints the text that was refused.
                // Wrong usage exits with 2, a failed start with 1.
                std::fprintf(stderr, "a setting's value is written b:, u: or s:, not %s\n", argv[i]);
                return 2;
            }
            backend.settings[nameSpace][key] = *value;
        }
    }
    if (name.empty()) {
        std::fputs("usage: scripted_portal_backend --name <bus name> [options]\n", stderr);
        return 2;
    }
    if (!xDisplay.empty()) {
        backend.display = XOpenDisplay(xDisplay.c_str());
        if (!backend.display) {
            std::fprintf(stderr, "cannot open the X display %s\n", xDisplay.c_str());
            return 1;
        }
    }
    if (sd_bus_open_user(&backend.bus) < 0) {
        std::fputs("cannot connect to the session bus\n", stderr);
        return 1;
    }
    sd_bus* bus = backend.bus;
    // The interfaces are put in place before the name is requested, so a client that sees the name
    // appear finds all of them answering. The null slot ties each registration to the life of the
    // connection.
    int result = sd_bus_add_object_vtable(bus, nullptr, portalPath, shortcutsInterface, shortcutsTable, nullptr);
    if (result >= 0) {
        result =
            sd_bus_add_object_vtable(bus, nullptr, portalPath, remoteDesktopInterface, remoteDesktopTable, nullptr);
    }
    if (result >= 0)
        result = sd_bus_add_object_vtable(bus, nullptr, portalPath, settingsInterface, settingsTable, nullptr);
    if (result >= 0) {
        // A fallback table answers for all paths below the prefix, which suits session handles
        // that are not known in advance.
        result = sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/portal/desktop/session",
                                            "org.freedesktop.impl.portal.Session", sessionTable, findSession, nullptr);
    }
    if (result >= 0)
        result = sd_bus_add_object_vtable(bus, nullptr, controlPath, controlInterface, controlTable, nullptr);
    // Without flags the request neither takes the name from an owner nor waits in line for it; a
    // name already taken is a failure.
    if (result >= 0) result = sd_bus_request_name(bus, name.c_str(), 0);
    if (result < 0) {
        std::fprintf(stderr, "cannot serve %s: %s\n", name.c_str(), std::strerror(-result));
        return 1;
    }
    sd_bus* monitor = openMonitor();
    if (!monitor) {
        std::fputs("cannot watch the bus\n", stderr);
        return 1;
    }
    // Comes only after the name is owned and the monitor is listening, so a test that waits for
    // this line can start a program without its first keyboard request being missed.
    std::fputs("ready\n", stderr);
    std::fflush(stderr);
    while (true) {
        // Each pass handles at most one step per connection. Calls on `bus` go to the table
        // handlers from inside this function; a negative result, as when the connection is lost,
        // ends the process.
        result = sd_bus_process(bus, nullptr);
        if (result < 0) break;
        sd_bus_message* watched = nullptr;
        // The monitor has no handlers, so its messages are handed out through `watched`, which
        // stays null when there was none. The reference belongs to this loop and is released
        // below.
        const int seen = sd_bus_process(monitor, &watched);
        if (seen < 0) break;
        if (watched) recordKeyboardRequest(watched);
        sd_bus_message_unref(watched);
        // Sleeps only when both connections had nothing to do. sd-bus may hold messages it has
        // already read from the socket, and `poll` would not wake for those.
        if (result > 0 || seen > 0) continue;
        // The events are asked for anew each time because they depend on the connection's state: a
        // connection with unsent output also wants to be woken for writing.
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                         {sd_bus_get_fd(monitor), static_cast<short>(sd_bus_get_events(monitor)), 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    }
    sd_bus_unref(monitor);
    sd_bus_flush_close_unref(bus);
    if (backend.display) XCloseDisplay(backend.display);
    return 0;
}
