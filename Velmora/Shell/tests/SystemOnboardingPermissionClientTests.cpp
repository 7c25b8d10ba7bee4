/*
 * Tests the permission client that talks to the system, with the prompt, the settings launcher and
 * the main thread replaced. A request may be answered on another thread, but its completion is
 * handed to a task queue, and the test thread plays the main thread by running that queue. A test
 * therefore starts a request, runs one posted task and only then looks at the outcome.
 */
#include "Velmora/Shell/SystemOnboardingPermissionClient.h"

#include "Velmora/System/PermissionError.h"
#include "Velmora/System/PermissionManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace velmora {
namespace {

using platform::system::AuthorizationStatus;

// A privacy prompt that the test answers, or leaves open.
class AnsweringAuthorization final : public platform::system::PrivacyAuthorization {
public:
    // An empty answer leaves the prompt open: the completion is never called and the request goes
    // on waiting.
    explicit AnsweringAuthorization(std::optional<bool> answer) : answer_(answer) {}
    // Stays undecided, so that a request has a reason to reach the prompt.
    AuthorizationStatus authorizationStatus() override { return AuthorizationStatus::notDetermined; }
    void requestAccess(std::function<void(bool)> completion) override {
        if (answer_) completion(*answer_);
    }

private:
    std::optional<bool> answer_;
};

// The main thread of the test: tasks posted from the request threads wait
// here until the test runs them.
class PostedTasks {
public:
    void post(std::function<void()> task) {
        std::lock_guard guard(lock_);
        tasks_.push_back(std::move(task));
        posted_.notify_all();
    }
    // Answers false when nothing arrives within the limit. The condition also covers a task posted
    // before the wait began.
    bool runOne(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock guard(lock_);
        if (!posted_.wait_for(guard, limit, [this] { return !tasks_.empty(); })) return false;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // The lock is released before the task runs, so a task may post another one without
        // blocking on itself.
        guard.unlock();
        task();
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

// The callbacks hold the fixture's address, so it must stay where it was built. The client is the
// last member and goes first, while the queue and the panel list it reports to still exist.
struct Fixture {
    explicit Fixture(std::optional<bool> answer) {
        auto microphone = std::make_shared<AnsweringAuthorization>(answer);
        auto manager =
            std::make_shared<PermissionManager>(microphone, nullptr, platform::dispatch::Clock::system(),
                                                [this](std::string_view panel) { panels.emplace_back(panel); });
        client = std::make_unique<SystemOnboardingPermissionClient>(
            manager, SystemOnboardingPermissionClient::Desktop{
                         microphone, nullptr, [] { return false; }, [] { return true; }, [] {},
                         [this](std::function<void()> task) { tasks.post(std::move(task)); }});
    }

    PostedTasks tasks;
    std::vector<std::string> panels;
    std::unique_ptr<SystemOnboardingPermissionClient> client;
};

TEST(SystemOnboardingPermissionClientTest, RequestsAnswerOnTheMainThread) {
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted);
        Fixture fixture(granted);
        // Two levels of emptiness: no value means that no answer has come yet, a null pointer
        // inside means granted.
        std::optional<std::exception_ptr> outcome;
        fixture.client->requestMicrophoneAccess([&](std::exception_ptr error) { outcome = error; });
        ASSERT_TRUE(fixture.tasks.runOne());
        ASSERT_TRUE(outcome);
        if (granted) {
            EXPECT_FALSE(*outcome);
        } else {
            ASSERT_TRUE(*outcome);
            EXPECT_THROW(std::rethrow_exception(*outcome), PermissionError);
        }
    }
}

// The fixture passes no speech authorization. The status is then empty, and a request still
// succeeds, through the same task queue as the microphone's.
TEST(SystemOnboardingPermissionClientTest, NoSpeechPermissionNeededAndSettingsPanels) {
    Fixture fixture(true);
    EXPECT_FALSE(fixture.client->currentSpeechRecognitionAuthorization());
    EXPECT_TRUE(fixture.client->currentInputMonitoringAccess());
    EXPECT_FALSE(fixture.client->currentAccessibilityTrust());
    bool answered = false;
    fixture.client->requestSpeechRecognitionAccess([&](std::exception_ptr error) { answered = !error; });
    ASSERT_TRUE(fixture.tasks.runOne());
    EXPECT_TRUE(answered);
    fixture.client->openMicrophoneSettings();
    fixture.client->openAccessibilitySettings();
    EXPECT_EQ(fixture.panels, (std::vector<std::string>{"sound", "universal-access"}));
}

TEST(SystemOnboardingPermissionClientTest, GoingAwayCancelsAnOpenPromptWithoutAnswering) {
    Fixture fixture(std::nullopt);
    bool answered = false;
    fixture.client->requestMicrophoneAccess([&](std::exception_ptr) { answered = true; });
    // Returns at once although the prompt would wait 15 s.
    const auto start = std::chrono::steady_clock::now();
    fixture.client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A short limit is enough, because the client is already gone and nothing should be posted;
    // the default would hold up each passing run for five seconds.
    EXPECT_FALSE(fixture.tasks.runOne(std::chrono::milliseconds(50)));
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace velmora
