#pragma once

#include "Velmora/UI/testing/DesktopTestSupport.h"
#include "Velmora/UI/testing/DictationDesktopSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace velmora::testing {

// A dictation's desktop (see DictationDesktopSession) for one test, with
// this build's program installed and the session's failures reported as
// the test's own. A fixture for one kind of display starts the session's
// services once its display is set.
class DictationDesktop : public ::testing::Test, public DictationDesktopSession {
protected:
    void routeSpeechToTheMicrophone() { ASSERT_TRUE(DictationDesktopSession::routeSpeechToTheMicrophone()); }
    // The program as installed from this build, with the given Parakeet
    // worker in "bin/Helpers" (none when empty).
    std::filesystem::path installApplication(const std::filesystem::path& parakeetWorker);
    // The session the program stores after `before`, once it reached the
    // phase `phase` within `limit`; an empty record, and a failure of the
    // test, when none did.
    nlohmann::json waitForSession(const std::map<std::string, nlohmann::json>& before, const std::string& phase,
                                  std::chrono::milliseconds limit);
};

} // namespace velmora::testing
