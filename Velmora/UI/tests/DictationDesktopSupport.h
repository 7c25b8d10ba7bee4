#pragma once

#include "DesktopTestSupport.h"

#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/accessibility/testing/AccessibilityTestBus.h"
#include "platform/testing/PulseAudioTestServer.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace velmora::testing {

std::string trimmed(const std::string& text);
// The history's sessions as the program stored them, by folder name.
std::map<std::string, nlohmann::json> storedSessions(const std::filesystem::path& dataHome);

// What a dictation on a desktop needs besides the display: a runtime folder
// of its own, the accessibility bus on a private session bus, a sound
// server whose microphone hears what plays into it, and a home for the
// program, which is installed from this build as a user installs it. A
// fixture for one kind of display starts the session's services once its
// display is set.
class DictationDesktop : public ::testing::Test {
protected:
    DictationDesktop();

    // The private session bus with the accessibility services; afterwards
    // the test's programs use it.
    void startSessionBus();
    // The microphone hears whatever plays into a null sink of its own.
    void routeSpeechToTheMicrophone();
    // The program as installed: the application in "bin", its shared data in
    // "share/velmora", and in "bin/Helpers" the given Parakeet worker (none
    // when empty).
    std::filesystem::path installApplication(const std::filesystem::path& parakeetWorker);
    // The session the program stores after `before`, once it reached the
    // phase `phase` within `limit`; an empty record when none did.
    nlohmann::json waitForSession(const std::map<std::string, nlohmann::json>& before, const std::string& phase,
                                  std::chrono::milliseconds limit);
    // Whether the desktop reports the window's application frontmost with
    // its line edit focused.
    bool lineEditIsFocused(pid_t window);
    std::string lineEditText(pid_t window);

    platform::testing::TemporaryDirectory folder;
    platform::testing::ScopedEnvironment environment;
    std::filesystem::path runtime;
    std::filesystem::path home;
    std::filesystem::path dataHome;
    std::unique_ptr<platform::accessibility::testing::AccessibilityTestBus> bus;
    platform::testing::PulseAudioTestServer pulse;
    platform::accessibility::AtspiAccessibility accessibility;
};

} // namespace velmora::testing
