#include "DictationDesktopSupport.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

std::map<std::string, nlohmann::json> storedSessions(const fs::path& dataHome) {
    std::map<std::string, nlohmann::json> sessions;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dataHome / "Velmora" / "Sessions", error)) {
        std::ifstream file(entry.path() / "metadata.json");
        if (!file) continue;
        try {
            sessions[entry.path().filename().string()] = nlohmann::json::parse(file);
        } catch (const nlohmann::json::exception&) {
            // Records are replaced atomically; an unreadable one is no session.
        }
    }
    return sessions;
}

namespace {

// A link where the file system allows one: the programs are large.
void placeProgram(const fs::path& built, const fs::path& placed) {
    std::error_code error;
    fs::create_hard_link(built, placed, error);
    if (error) fs::copy_file(built, placed);
}

} // namespace

DictationDesktop::DictationDesktop() {
    runtime = folder.path() / "run";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // The accessibility bus and the compositor keep their sockets there.
    environment.set("XDG_RUNTIME_DIR", runtime.string());
    home = folder.path() / "home";
    dataHome = home / ".local" / "share";
}

void DictationDesktop::startSessionBus() {
    bus = std::make_unique<platform::accessibility::testing::AccessibilityTestBus>();
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    environment.set("PULSE_SERVER", pulse.address());
}

void DictationDesktop::routeSpeechToTheMicrophone() {
    ASSERT_EQ(pulse.pactl({"load-module", "module-null-sink", "sink_name=speech", "rate=16000", "channels=1"}), 0);
    ASSERT_EQ(
        pulse.pactl({"load-module", "module-loopback", "source=speech.monitor", "sink=discard", "latency_msec=20"}), 0);
    ASSERT_EQ(pulse.pactl({"set-default-source", "speech.monitor"}), 0);
}

fs::path DictationDesktop::installApplication(const fs::path& parakeetWorker) {
    const fs::path prefix = folder.path() / "application";
    fs::create_directories(prefix / "bin" / "Helpers");
    fs::create_directories(prefix / "share");
    placeProgram(VELMORA_PROGRAM, prefix / "bin" / "Velmora");
    if (!parakeetWorker.empty()) placeProgram(parakeetWorker, prefix / "bin" / "Helpers" / "VelmoraParakeetWorker");
    fs::create_directory_symlink(VELMORA_BUILT_RESOURCE_FOLDER, prefix / "share" / "velmora");
    return prefix / "bin" / "Velmora";
}

nlohmann::json DictationDesktop::waitForSession(const std::map<std::string, nlohmann::json>& before,
                                                const std::string& phase, std::chrono::milliseconds limit) {
    nlohmann::json session;
    const bool reached = eventually(
        [&] {
            for (const auto& [name, record] : storedSessions(dataHome))
                if (!before.contains(name)) session = record;
            return session.value("phase", "") == phase;
        },
        limit);
    if (!reached) {
        ADD_FAILURE() << (session.is_null() ? std::string("no session") : session.dump());
        return {};
    }
    return session;
}

bool DictationDesktop::lineEditIsFocused(pid_t window) {
    const auto frontmost = accessibility.frontmostApplication();
    if (!frontmost || frontmost->processIdentifier != window) return false;
    const auto element = accessibility.focusedElementOfApplication(window);
    return element && element->role() == "AXTextField";
}

std::string DictationDesktop::lineEditText(pid_t window) {
    const auto element = accessibility.focusedElementOfApplication(window);
    return element ? element->value().value_or("") : "";
}

} // namespace velmora::testing
