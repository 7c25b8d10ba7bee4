#pragma once

// The controller made over a test's own folder, its texts read from the
// tables the build ships.

#include "Velmora/App/AppModel.h"
#include "Velmora/App/testing/AppModelTestEnvironment.h"
#include "Velmora/Localization/L10n.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace velmora {

// Phases by name in the tests' messages.
inline void PrintTo(DictationPhase phase, std::ostream* stream) {
    *stream << rawValue(phase);
}

} // namespace velmora

namespace velmora::testing {

// The English text of a localization key.
inline std::string englishText(std::string_view key) {
    return L10n::string(key, InterfaceLanguage::english);
}

class AppModelTest : public ::testing::Test {
protected:
    void SetUp() override { L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER); }

    // English texts, so that expectations do not follow the machine's
    // languages.
    void useEnglishInterface() { environment.defaults().set(std::string("en"), "interfaceLanguage"); }

    std::unique_ptr<AppModel> makeModel() { return std::make_unique<AppModel>(environment.make()); }

    platform::testing::TemporaryDirectory folder;
    AppModelTestEnvironment environment{folder.path()};
};

} // namespace velmora::testing
