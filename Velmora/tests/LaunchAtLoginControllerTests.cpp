/*
 * Checks that switching launch at login reaches the requested state or reports why it could not.
 * The first part runs the controller over a scripted service and goes through a table of starting
 * states, effects and failures, counting the calls made. The second part puts the controller over
 * a real autostart entry, with the home and configuration folders redirected to a temporary one.
 * In both, the outcome depends on the status the service reports after a call, and not only on
 * whether the call threw.
 */
#include "Velmora/System/LaunchAtLoginController.h"

#include "platform/system/XdgAutostartLoginItem.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace velmora {
namespace {

using Status = LaunchAtLoginServiceStatus;

// A login-item service whose status and calls the test scripts.
class FakeLoginService final : public LaunchAtLoginServicing {
public:
    // The status reported until a call changes it; the test sets it as the starting point.
    Status current = Status::notRegistered;
    // The status the next call leaves behind.
    std::optional<Status> afterCall;
    // Makes both calls throw, after any status change has been applied.
    bool callThrows = false;
    int registerCalls = 0;
    int unregisterCalls = 0;

    Status status() const override { return current; }
    void registerService() override {
        ++registerCalls;
        finishCall();
    }
    void unregisterService() override {
        ++unregisterCalls;
        finishCall();
    }

private:
    // Ends both calls in the same way. An empty afterCall leaves the status alone, which plays a
    // call that returns without having any effect.
    void finishCall() {
        // Changed before the throw, so a call can take effect and still fail. With enabled before,
        // notRegistered after and a throw, the controller finds the status it wanted and reports
        // success.
        if (afterCall) current = *afterCall;
        if (callThrows) throw std::runtime_error("service failed");
    }
};

// One row of the table: the starting status, the request, what the service does, and the expected
// result with its call counts.
struct ControllerCase {
    const char* name;
    Status before;
    bool enabled;
    std::optional<Status> afterCall;
    bool callThrows;
    // Either a state or the name of the failure.
    std::optional<LaunchAtLoginState> state;
    // Null when a state is expected. "service" means that the service's own exception reached the
    // caller.
    const char* failure;
    int registerCalls;
    int unregisterCalls;
};

TEST(LaunchAtLoginController, ReachesTheRequestedStateOrReportsWhyNot) {
    // A request that is already met makes no call, and awaiting approval counts as met when
    // enabling. When disabling it does not, so unregister is called once. A missing service is
    // refused in both directions before a call is made. The middle flag of the state is set only
    // in the rows that end up awaiting approval.
    const ControllerCase cases[] = {
        {"enable while awaiting approval",
         Status::requiresApproval,
         true,
         {},
         false,
         LaunchAtLoginState{true, true, true},
         nullptr,
         0,
         0},
        {"enable while enabled",
         Status::enabled,
         true,
         {},
         false,
         LaunchAtLoginState{true, false, true},
         nullptr,
         0,
         0},
        {"disable while not registered",
         Status::notRegistered,
         false,
         {},
         false,
         LaunchAtLoginState{false, false, true},
         nullptr,
         0,
         0},
        {"not found", Status::notFound, true, {}, false, {}, "serviceUnavailable", 0, 0},
        {"not found while disabling", Status::notFound, false, {}, false, {}, "serviceUnavailable", 0, 0},
        {"register enables", Status::notRegistered, true, Status::enabled, false, LaunchAtLoginState{true, false, true},
         nullptr, 1, 0},
        {"register awaits approval", Status::notRegistered, true, Status::requiresApproval, false,
         LaunchAtLoginState{true, true, true}, nullptr, 1, 0},
        {"register without effect", Status::notRegistered, true, {}, false, {}, "stateDidNotChange", 1, 0},
        {"unregister without effect", Status::enabled, false, {}, false, {}, "stateDidNotChange", 0, 1},
        {"unregister throws but matches", Status::enabled, false, Status::notRegistered, true,
         LaunchAtLoginState{false, false, true}, nullptr, 0, 1},
        {"register throws and does not match", Status::notRegistered, true, {}, true, {}, "service", 1, 0},
        {"unregister throws and does not match", Status::requiresApproval, false, {}, true, {}, "service", 0, 1},
    };
    for (const ControllerCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new service for each row starts the call counts at zero. The test keeps its own
        // pointer, so it can read them after the controller has used the service.
        auto service = std::make_shared<FakeLoginService>();
        service->current = testCase.before;
        service->afterCall = testCase.afterCall;
        service->callThrows = testCase.callThrows;
        LaunchAtLoginController controller(service);

        std::string failure;
        std::optional<LaunchAtLoginState> state;
        try {
            // If this throws, the assignment does not happen and state stays empty, as the failing
            // rows expect.
            state = controller.setEnabled(testCase.enabled);
        } catch (const LaunchAtLoginControllerError& error) {
            // Only two kinds are told apart; one other than serviceUnavailable is recorded as
            // "stateDidNotChange".
            failure = error.kind() == LaunchAtLoginControllerError::Kind::serviceUnavailable ? "serviceUnavailable"
                                                                                             : "stateDidNotChange";
        } catch (const std::runtime_error& error) {
            // The text shows that this is the fake's exception, passed on and not replaced by
            // another.
            EXPECT_STREQ(error.what(), "service failed");
            failure = "service";
        }
        // State and failure are both compared, so a row cannot pass by failing for the wrong
        // reason.
        EXPECT_EQ(state, testCase.state);
        EXPECT_EQ(failure, testCase.failure ? testCase.failure : "");
        EXPECT_EQ(service->registerCalls, testCase.registerCalls);
        EXPECT_EQ(service->unregisterCalls, testCase.unregisterCalls);
    }
}

// The controller over a real autostart entry in a temporary configuration
// folder.
class LaunchAtLoginAutostartTest : public ::testing::Test {
protected:
    // Runs before a test creates its service, so that the entry goes to the temporary folder and
    // not to the autostart folder of whoever runs the tests.
    void SetUp() override {
        environment_.set("HOME", (folder_ / "home").string());
        environment_.set("XDG_CONFIG_HOME", (folder_ / "config").string());
        program_ = folder_ / "velmora";
        std::ofstream(program_) << "#!/bin/sh\n";
    }

    // Adapts the platform's login item to the interface the controller expects. It only forwards,
    // so exceptions from the item reach the controller unchanged.
    class AutostartService final : public LaunchAtLoginServicing {
    public:
        explicit AutostartService(std::filesystem::path program)
            : item_("com.velmora.app", program, "Velmora", "com.velmora.app") {}
        Status status() const override { return item_.status(); }
        void registerService() override { item_.registerItem(); }
        void unregisterService() override { item_.unregisterItem(); }

    private:
        platform::system::XdgAutostartLoginItem item_;
    };

    // Declared first and therefore destroyed last, so the folder outlives the environment settings
    // that point into it.
    platform::testing::TemporaryDirectory folder_;
    platform::testing::ScopedEnvironment environment_;
    std::filesystem::path program_;
};

TEST_F(LaunchAtLoginAutostartTest, SwitchesTheEntryOnAndOff) {
    LaunchAtLoginController controller(std::make_shared<AutostartService>(program_));
    EXPECT_EQ(controller.setEnabled(true), (LaunchAtLoginState{true, false, true}));
    // Looks at the disk as well as the returned state, because the state is only what the service
    // says about itself.
    EXPECT_TRUE(std::filesystem::exists(folder_ / "config" / "autostart" / "com.velmora.app.desktop"));
    EXPECT_EQ(controller.setEnabled(false), (LaunchAtLoginState{false, false, true}));
    // Switching off removes the file; it does not stay behind marked as disabled.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "config" / "autostart" / "com.velmora.app.desktop"));
}

TEST_F(LaunchAtLoginAutostartTest, UnwritableFolderRethrowsTheServiceError) {
    std::filesystem::create_directories(folder_ / "config");
    // A plain file takes the place of the autostart folder, so no entry can be created beneath it.
    // Unlike removed permissions, this also stops a user with full rights.
    std::ofstream(folder_ / "config" / "autostart") << "in the way";
    LaunchAtLoginController controller(std::make_shared<AutostartService>(program_));
    // The entry is still not registered after the failure, so the caller gets the original error
    // and not the controller's own "did not change" error.
    EXPECT_THROW(controller.setEnabled(true), platform::system::LoginItemError);
}

TEST_F(LaunchAtLoginAutostartTest, SharedControllerUsesThisProgramsEntry) {
    // The test program itself is the executable the shared entry names.
    EXPECT_EQ(LaunchAtLoginController::shared().setEnabled(false), (LaunchAtLoginState{false, false, true}));
    // Nothing is registered in the new folder, so the first call had nothing to remove and this
    // one creates the entry.
    EXPECT_EQ(LaunchAtLoginController::shared().setEnabled(true), (LaunchAtLoginState{true, false, true}));
    // The shared controller follows the fixture's configuration folder and uses the same file name
    // as AutostartService.
    EXPECT_TRUE(std::filesystem::exists(folder_ / "config" / "autostart" / "com.velmora.app.desktop"));
}

} // namespace
} // namespace velmora
