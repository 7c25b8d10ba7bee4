/*
 * Runs a portal stack on the session bus for tests: a permission store, a scripted backend and the
 * desktop portal frontend, each in its own process. The constructor describes the backend in a
 * portal file, then starts the three in that order, waiting for each to own its bus name before
 * going on. The other methods then make blocking calls straight to the backend's control
 * interface, bypassing the frontend, and turn a failed call into false, zero or an empty list. The
 * destructor stops the processes in reverse order and closes the bus last.
 */
#include "platform/input/testing/PortalTestDesktop.h"

#include "platform/foundation/Subprocess.h"

#include <systemd/sd-bus.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace platform::input::testing {
namespace {

using foundation::Subprocess;
using namespace std::chrono_literals;

// The same name goes into the portal file, to the backend as the name to take, and into each
// control call as the destination; all three must agree.
constexpr const char* backendName = "org.freedesktop.impl.portal.desktop.velmoratest";
constexpr const char* controlPath = "/org/velmora/test";
constexpr const char* controlInterface = "org.velmora.test.ScriptedPortal";
// Written as UseIn in the portal file and given to the frontend as XDG_CURRENT_DESKTOP; the match
// is what makes the frontend choose the scripted backend.
constexpr const char* testDesktop = "VelmoraTest";

// A failed call counts as "not owned", so startPart just asks again. The answer is read into an
// int because sd-bus stores a boolean as one; a bool would be too small.
bool hasOwner(sd_bus* bus, const char* name) {
    sd_bus_message* reply = nullptr;
    int owned = 0;
    const int result = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "NameHasOwner", nullptr, &reply, "s", name);
    if (result >= 0) sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    return result >= 0 && owned;
}

// Starts a part and waits until it owns `name` on the bus.
std::unique_ptr<Subprocess> startPart(sd_bus* bus, Subprocess::Options options, const char* name) {
    // Taken now because `options` is moved from on the next line, and the error message still
    // needs the name.
    const std::string program = options.executable.filename().string();
    auto part = Subprocess::launch(std::move(options));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!hasOwner(bus, name)) {
        // A process that has already ended cannot take the name any more, so the wait stops at
        // once instead of lasting the full 30 seconds.
        if (part->termination() || std::chrono::steady_clock::now() > deadline) {
            const std::string output = part->standardErrorTail()->bytes();
            part->terminate(1s);
            throw std::runtime_error(program + " did not take " + name + ": " + output);
        }
        std::this_thread::sleep_for(20ms);
    }
    return part;
}

} // namespace

PortalTestDesktop::PortalTestDesktop(Options options) {
    // Opens a connection of this object's own, not the thread's shared default one, so the
    // destructor can close it without affecting other users.
    if (sd_bus_open_user(&bus_) < 0) throw std::runtime_error("no session bus for the portal");
    const std::filesystem::path portals = folder_.path() / "portals";
    std::filesystem::create_directories(portals);
    {
        // The inner block closes the file, and so writes it out, before the frontend is started
        // and looks for it.
        std::ofstream file(portals / "velmoratest.portal");
        file << "[portal]\nDBusName=" << backendName << "\nInterfaces=";
        if (options.offersGlobalShortcuts) file << "org.freedesktop.impl.portal.GlobalShortcuts;";
        if (options.offersRemoteDesktop) file << "org.freedesktop.impl.portal.RemoteDesktop;";
        if (options.offersSettings) file << "org.freedesktop.impl.portal.Settings;";
        file << "\nUseIn=" << testDesktop << "\n";
    }
    // The store and the frontend get the same data home. A caller that passes its own folder can
    // keep stored permissions from one desktop to the next.
    const std::filesystem::path dataHome = options.dataHome.empty() ? folder_.path() / "data" : options.dataHome;
    std::filesystem::create_directories(dataHome);

    Subprocess::Options store;
    store.executable = "/usr/libexec/xdg-permission-store";
    store.arguments = {"--replace"};
    store.environmentOverrides = {{"XDG_DATA_HOME", dataHome.string()}};
    permissionStore_ = startPart(bus_, store, "org.freedesktop.impl.portal.PermissionStore");

    Subprocess::Options backend;
    backend.executable = SCRIPTED_PORTAL_BACKEND;
    backend.arguments = {"--name", backendName};
    if (!options.xDisplay.empty()) backend.arguments.insert(backend.arguments.end(), {"--x-display", options.xDisplay});
    for (const std::string& identifier : options.unboundShortcuts) {
        backend.arguments.insert(backend.arguments.end(), {"--unbound", identifier});
    }
    // An identifier "talk" with the description "Ctrl+T" becomes the two arguments --bind and
    // talk=Ctrl+T.
    for (const auto& [identifier, description] : options.reboundShortcuts) {
        backend.arguments.insert(backend.arguments.end(), {"--bind", identifier + "=" + description});
    }
    if (options.refusesKeyboard) backend.arguments.push_back("--refuse-keyboard");
    for (const Setting& setting : options.settings) {
        backend.arguments.insert(backend.arguments.end(), {"--setting", setting.nameSpace, setting.key, setting.value});
    }
    // Started ahead of the frontend, so that the backend can answer from the frontend's first call
    // on.
    backend_ = startPart(bus_, backend, backendName);

    Subprocess::Options frontend;
    frontend.executable = "/usr/libexec/xdg-desktop-portal";
    frontend.arguments = {"--replace"};
    frontend.environmentOverrides = {{"XDG_DESKTOP_PORTAL_DIR", portals.string()},
                                     {"XDG_CURRENT_DESKTOP", testDesktop},
                                     {"XDG_DATA_HOME", dataHome.string()}};
    frontend_ = startPart(bus_, frontend, "org.freedesktop.portal.Desktop");
}

PortalTestDesktop::~PortalTestDesktop() {
    // The frontend goes first because it relies on the other two.
    for (auto* part : {&frontend_, &backend_, &permissionStore_}) {
        if (*part) (*part)->terminate(2s);
    }
    sd_bus_flush_close_unref(bus_);
}

// True needs both a call that succeeded and a true answer from the backend, so false alone does
// not tell a refusal from a failed call.
bool PortalTestDesktop::activate(const std::string& identifier) {
    sd_bus_message* reply = nullptr;
    int fired = 0;
    const int result = sd_bus_call_method(bus_, backendName, controlPath, controlInterface, "Activate", nullptr, &reply,
                                          "s", identifier.c_str());
    if (result >= 0) sd_bus_message_read(reply, "b", &fired);
    sd_bus_message_unref(reply);
    return result >= 0 && fired;
}

bool PortalTestDesktop::deactivate(const std::string& identifier) {
    sd_bus_message* reply = nullptr;
    int fired = 0;
    const int result = sd_bus_call_method(bus_, backendName, controlPath, controlInterface, "Deactivate", nullptr,
                                          &reply, "s", identifier.c_str());
    if (result >= 0) sd_bus_message_read(reply, "b", &fired);
    sd_bus_message_unref(reply);
    return result >= 0 && fired;
}

std::vector<PortalTestDesktop::Binding> PortalTestDesktop::bindings() {
    std::vector<Binding> bindings;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_, backendName, controlPath, controlInterface, "Bindings", nullptr, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssss)") >= 0) {
        // These pointers lead into `reply` and are valid only until it is released below.
        const char* texts[4] = {};
        // The read gives 0 at the end of the array and a negative value on an error; either ends
        // the loop and keeps the entries read so far.
        while (sd_bus_message_read(reply, "(ssss)", &texts[0], &texts[1], &texts[2], &texts[3]) > 0) {
            bindings.push_back({texts[0], texts[1], texts[2], texts[3]});
        }
    }
    sd_bus_message_unref(reply);
    return bindings;
}

std::vector<PortalTestDesktop::KeyEvent> PortalTestDesktop::keyEvents() {
    std::vector<KeyEvent> events;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_, backendName, controlPath, controlInterface, "KeyEvents", nullptr, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(iu)") >= 0) {
        int keysym = 0;
        // Only a state of 1 is passed on as true; any other value, 0 included, becomes false.
        unsigned state = 0;
        while (sd_bus_message_read(reply, "(iu)", &keysym, &state) > 0) events.push_back({keysym, state == 1});
    }
    sd_bus_message_unref(reply);
    return events;
}

std::vector<std::string> PortalTestDesktop::offeredRestoreTokens() {
    std::vector<std::string> data;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_, backendName, controlPath, controlInterface, "OfferedTokens", nullptr, &reply, "") >=
            0 &&
        sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "s") >= 0) {
        // The text belongs to `reply`; emplace_back copies it into a string before the message is
        // released.
        const char* text = nullptr;
        while (sd_bus_message_read(reply, "s", &text) > 0) data.emplace_back(text);
    }
    sd_bus_message_unref(reply);
    return data;
}

// A failed call also gives 0, so a test that expects no questions cannot tell the two apart by
// this value.
unsigned PortalTestDesktop::keyboardQuestions() {
    sd_bus_message* reply = nullptr;
    unsigned questions = 0;
    if (sd_bus_call_method(bus_, backendName, controlPath, controlInterface, "Questions", nullptr, &reply, "") >= 0) {
        sd_bus_message_read(reply, "u", &questions);
    }
    sd_bus_message_unref(reply);
    return questions;
}

// No reply message is asked for, but the call still waits for the answer, so true means the
// backend returned no error.
bool PortalTestDesktop::changeSetting(const Setting& setting) {
    return sd_bus_call_method(bus_, backendName, controlPath, controlInterface, "ChangeSetting", nullptr, nullptr,
                              "sss", setting.nameSpace.c_str(), setting.key.c_str(), setting.value.c_str()) >= 0;
}

// The bindings are looked at before the clock, so even a limit of 0 asks once. The wait can
// overrun the limit by a pause of 20 ms and the time of a last query.
bool PortalTestDesktop::waitForBinding(const std::string& identifier, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        for (const Binding& binding : bindings()) {
            if (binding.identifier == identifier) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

} // namespace platform::input::testing
