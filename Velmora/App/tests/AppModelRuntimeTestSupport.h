#pragma once

// A controller whose runtime the test starts, over stand-in shortcut
// drivers, a stand-in local model and the test's clock and main thread.

#include "AppModelTestSupport.h"

#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"
#include "Velmora/Localization/L10n.h"

#include <string>

namespace velmora::testing {

class AppModelRuntimeTest : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        useEnglishInterface();
    }

    std::unique_ptr<AppModel> startedModel() {
        auto model = makeModel();
        model->startRuntime();
        environment.executor().runPending();
        return model;
    }

    // Sleeps the controller started on the test's clock end: waits until
    // one waits for `seconds` from `from`, moves the clock there and runs
    // the main thread until `after` holds.
    void elapse(double from, double seconds, const std::function<bool()>& after) {
        auto& clock = environment.clock();
        ASSERT_TRUE(clock.waitForWaiter(from + seconds)) << "nothing waits for " << seconds << " s";
        clock.advance(from + seconds - clock.uptime());
        ASSERT_TRUE(environment.executor().runUntil(after)) << "nothing came of " << seconds << " s";
    }

    static std::string english(std::string_view key, const std::vector<std::string>& arguments = {}) {
        std::vector<platform::foundation::FormatArgument> formatted(arguments.begin(), arguments.end());
        return L10n::string(key, InterfaceLanguage::english, formatted);
    }
    static std::string titleOf(GlobalHotKeyTrigger trigger) { return title(trigger, InterfaceLanguage::english); }
    static std::string englishName(GlobalHotKeyTrigger trigger) {
        return displayName(trigger, InterfaceLanguage::english);
    }
};

} // namespace velmora::testing
