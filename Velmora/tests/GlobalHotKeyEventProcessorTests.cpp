/*
 * Feeds raw key, mouse and chord events into a shortcut processor and checks which pressed and
 * released edges come out, and when. Most tests go through ProcessorFixture, where each event or
 * clock step is followed by an empty synchronous block on the processor's queue, so seen() can be
 * read at once without sleeping. The edge handler stamps what it receives with the manual clock's
 * reading. One test runs on the system's clock to look at the queue's thread, and another
 * invalidates a processor from inside its own handler. The last two tests check the HUD window
 * registry and the modifier flags policy without a processor.
 */
#include "Velmora/HUD/RecordingHUDInteractionRegistry.h"
#include "Velmora/HotKeys/GlobalHotKeyEventProcessor.h"
#include "Velmora/HotKeys/ModifierEventFlagsPolicy.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/testing/ThreadWaits.h"
#include "platform/testing/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

namespace velmora {
namespace {

using B = HotKeyBehavior;
using K = GlobalHotKeyEdgeKind;
using T = GlobalHotKeyTrigger;
using E = HotKeyTapEventType;
using platform::dispatch::ManualClock;

constexpr int32_t ownProcess = 4242;
// Expected times are written as offsets from this reading: 0.14 in a test stands for 1000.14 on
// the clock.
constexpr double start = 1000.0;

// Pairs an edge with the clock's reading when the handler ran, so one vector comparison checks
// order, gesture number, kind and moment together.
struct TimedEdge {
    GlobalHotKeyEdge edge;
    double at = 0;
    // Times are sums of steps; a nanosecond apart is the same moment.
    bool operator==(const TimedEdge& other) const { return edge == other.edge && std::abs(at - other.at) < 1e-9; }
};

// GoogleTest picks this up by argument-dependent lookup for failure messages; without it a
// mismatch would print as raw bytes.
std::ostream& operator<<(std::ostream& out, const TimedEdge& timed) {
    return out << "{gesture " << timed.edge.gestureID << ", " << rawValue(timed.edge.behavior) << ", "
               << (timed.edge.kind == K::pressed ? "pressed" : "released") << " at " << timed.at << "}";
}

// Listener whose enabled state the test can switch off behind the processor's back, to see whether
// the processor calls enable() again.
class FakeTap : public HotKeyEventTap {
public:
    bool isEnabled() const override { return enabled; }
    void enable() override {
        enabled = true;
        ++enables;
    }
    // Atomic because the test thread writes it while the processor's queue may be reading it.
    std::atomic<bool> enabled = true;
    std::atomic<int> enables = 0;
};

// A processor on a hand-driven clock; each step waits until the queue has
// handled everything due, so the edges seen are those of the exact moment.
class ProcessorFixture {
public:
    // The callbacks capture this, so the fixture has to stay at one address for as long as the
    // processor can call them.
    ProcessorFixture(T trigger, B behavior) {
        GlobalHotKeyEventProcessor::Environment environment;
        environment.clock = clock;
        environment.ownProcessIdentifier = ownProcess;
        // Ignores the key code: whichever key the processor asks about, the answer is the one the
        // test has set.
        environment.isKeyDown = [this](uint16_t) { return keyIsDown.load(); };
        processor = GlobalHotKeyEventProcessor::make(
            trigger, behavior, 7,
            [this](const GlobalHotKeyEdge& edge) {
                std::lock_guard guard(lock);
                // The stamp is the time of delivery, not of the event that caused it. The two
                // agree because the clock stands still except when a test moves it.
                edges.push_back({edge, clock->uptime()});
            },
            environment);
    }
    // Must come before the members go: lock and edges are declared after processor, so they are
    // destroyed first, and a gesture still held gets its released edge, which writes to both,
    // during this call.
    ~ProcessorFixture() { processor->invalidate(); }

    // The empty block is a barrier: sync returns once the work queued ahead of it has run.
    void settle() {
        processor->eventQueue()->sync([] {});
    }
    // An edge is stamped with whatever the clock reads when the handler runs, so tests that check
    // a time stop exactly where something is due, such as 0.14, instead of jumping past it.
    void advance(double seconds) {
        clock->advance(seconds);
        settle();
    }
    // For clicks and scrolls, target is the process that was hit and hud tells whether the hit was
    // on the recording HUD; key events mostly leave both at their defaults.
    void tap(E type, uint16_t keyCode, uint64_t flags, std::optional<int32_t> target = std::nullopt, bool hud = false) {
        processor->enqueueTapEvent(type, keyCode, flags, target, hud);
        settle();
    }
    // A flagsChanged event does not say whether the key went down or up; the processor has to work
    // that out from the flags, so passing 0 means the key was let go.
    void flags(uint16_t keyCode, uint64_t flags) { tap(E::flagsChanged, keyCode, flags); }
    // Returns a copy taken under the lock; edges that arrive later do not show up in it.
    std::vector<TimedEdge> seen() {
        std::lock_guard guard(lock);
        return edges;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(start);
    // A test sets this to false without sending a flagsChanged event to imitate a key-up that the
    // listener missed.
    std::atomic<bool> keyIsDown = true;
    std::shared_ptr<GlobalHotKeyEventProcessor> processor;
    std::mutex lock;
    std::vector<TimedEdge> edges;
};

TimedEdge edge(uint64_t gesture, B behavior, K kind, double at) {
    return {{gesture, behavior, kind}, start + at};
}

// Right Option: key code 61, device bit 0x40, option flag 0x80000.
constexpr uint16_t rightOptionKey = 61;
// The device bit names one physical key, while the option flag is shared by both sides. A press
// sets both, here 0x80040.
constexpr uint64_t rightOptionDown = 0x40 | 0x80000;
// Left Command: key code 55, device bit 0x08, command flag 0x100000.
constexpr uint16_t leftCommandKey = 55;
constexpr uint64_t leftCommandDown = 0x08 | 0x100000;

// The boundary lies between 0.13 s, where nothing has happened, and 0.14 s, where the press
// arrives. A key let go at 0.10 s leaves no edge at all.
TEST(GlobalHotKeyEventProcessor, PushToTalkPressesOnlyAfterTheKeyWasHeldAloneForTheDelay) {
    ProcessorFixture quick(T::rightOption, B::pushToTalk);
    quick.flags(rightOptionKey, rightOptionDown);
    quick.advance(0.10);
    quick.flags(rightOptionKey, 0);
    // Far beyond the delay, so an activation that the key-up had failed to cancel would show here.
    quick.advance(0.5);
    EXPECT_TRUE(quick.seen().empty());

    ProcessorFixture held(T::rightOption, B::pushToTalk);
    held.flags(rightOptionKey, rightOptionDown);
    held.advance(0.13);
    EXPECT_TRUE(held.seen().empty());
    held.clock->advance(0.01);
    held.settle();
    held.advance(0.16);
    held.flags(rightOptionKey, 0);
    const auto edges = held.seen();
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].edge, (GlobalHotKeyEdge{1, B::pushToTalk, K::pressed}));
    EXPECT_NEAR(edges[0].at, start + 0.14, 1e-9);
    EXPECT_EQ(edges[1].edge, (GlobalHotKeyEdge{1, B::pushToTalk, K::released}));
    EXPECT_NEAR(edges[1].at, start + 0.30, 1e-9);

    // The next gesture gets the next identifier.
    held.flags(rightOptionKey, rightOptionDown);
    held.advance(0.2);
    ASSERT_EQ(held.seen().size(), 3u);
    EXPECT_EQ(held.seen()[2].edge.gestureID, 2u);
}

TEST(GlobalHotKeyEventProcessor, ToggleFiresAtAKeyUpWithNothingElseInBetween) {
    ProcessorFixture fixture(T::leftCommand, B::toggle);
    // Command-C: a key-down while the trigger is held spoils the gesture.
    fixture.flags(leftCommandKey, leftCommandDown);
    // The C arrives with the Command flags still set, as it does in a real key combination.
    fixture.tap(E::keyDown, 8, leftCommandDown);
    fixture.flags(leftCommandKey, 0);
    EXPECT_TRUE(fixture.seen().empty());

    // A lone tap, held however long, presses at the key-up.
    fixture.flags(leftCommandKey, leftCommandDown);
    fixture.advance(2.0);
    EXPECT_TRUE(fixture.seen().empty());
    fixture.flags(leftCommandKey, 0);
    // The number is 2 because the spoiled Command-C used up 1 although it produced no edge.
    EXPECT_EQ(fixture.seen(), (std::vector<TimedEdge>{edge(2, B::toggle, K::pressed, 2.0)}));
}

TEST(GlobalHotKeyEventProcessor, TheOtherKeyOfTheSameModifierCancelsTheGesture) {
    ProcessorFixture fixture(T::leftCommand, B::pushToTalk);
    fixture.flags(leftCommandKey, leftCommandDown);
    fixture.advance(0.14);
    fixture.advance(0.06);
    ASSERT_EQ(fixture.seen().size(), 1u);
    // Right Command (key code 54, device bit 0x10) joins: released at once.
    fixture.flags(54, leftCommandDown | 0x10);
    EXPECT_EQ(fixture.seen(), (std::vector<TimedEdge>{edge(1, B::pushToTalk, K::pressed, 0.14),
                                                      edge(1, B::pushToTalk, K::released, 0.2)}));
    // The left device bit is still set, so the trigger itself remains held; the ended gesture must
    // neither resume nor press again after the delay.
    fixture.flags(54, leftCommandDown);
    fixture.flags(leftCommandKey, 0);
    fixture.advance(0.5);
    EXPECT_EQ(fixture.seen().size(), 2u);

    // Right Command already held as the trigger goes down: chorded at once.
    fixture.flags(54, 0x10 | 0x100000);
    fixture.flags(leftCommandKey, 0x10 | leftCommandDown);
    fixture.advance(0.5);
    // The command flag stays set because the right key is still down, so the trigger's key-up can
    // only be read from its own device bit 0x08 being gone.
    fixture.flags(leftCommandKey, 0x10 | 0x100000);
    EXPECT_EQ(fixture.seen().size(), 2u);
}

TEST(GlobalHotKeyEventProcessor, FlagsWithoutDeviceBitsToggleTheKeyState) {
    ProcessorFixture fixture(T::leftOption, B::toggle);
    fixture.flags(58, 0x80000);
    fixture.flags(58, 0x80000);
    // The second event still has the option flag set, yet it has to count as the key-up: with no
    // device bit to go by, each event for the trigger's key flips its state.
    EXPECT_EQ(fixture.seen(), (std::vector<TimedEdge>{edge(1, B::toggle, K::pressed, 0)}));
}

TEST(GlobalHotKeyEventProcessor, ClicksIntoTheRecordingHUDAreToleratedAndAKeyDownCancels) {
    ProcessorFixture fixture(T::rightOption, B::pushToTalk);
    fixture.flags(rightOptionKey, rightOptionDown);
    fixture.advance(0.14);
    ASSERT_EQ(fixture.seen().size(), 1u);

    // This hit is what lets the next two events through; without it, a click into the own
    // application ends the gesture.
    fixture.tap(E::leftMouseDown, 0, rightOptionDown, ownProcess, true);
    // Once the HUD was hit, clicks and scrolls into the application pass too.
    fixture.tap(E::scrollWheel, 0, rightOptionDown, ownProcess, false);
    fixture.tap(E::rightMouseDown, 0, rightOptionDown, ownProcess, false);
    EXPECT_EQ(fixture.seen().size(), 1u);

    fixture.advance(0.1);
    // A key-down cancels even when it is reported with the HUD and the own process as its target.
    // The clock stands at 0.14 + 0.1 = 0.24.
    fixture.tap(E::keyDown, 0, rightOptionDown, ownProcess, true);
    EXPECT_EQ(fixture.seen(), (std::vector<TimedEdge>{edge(1, B::pushToTalk, K::pressed, 0.14),
                                                      edge(1, B::pushToTalk, K::released, 0.24)}));
    // The real key-up after a cancelled gesture must not add a second released edge.
    fixture.flags(rightOptionKey, 0);
    EXPECT_EQ(fixture.seen().size(), 2u);
}

TEST(GlobalHotKeyEventProcessor, AClickOutsideTheHUDReleasesAtOnce) {
    struct Case {
        std::optional<int32_t> target;
        bool hud;
    };
    // Another application; the own application without a HUD hit first; a
    // HUD hit reported for another process.
    for (const Case& click : {Case{31, false}, Case{ownProcess, false}, Case{std::nullopt, true}, Case{31, true}}) {
        // A fresh processor for each case, so that no gesture or HUD hit carries over into the
        // next.
        ProcessorFixture fixture(T::rightOption, B::pushToTalk);
        fixture.flags(rightOptionKey, rightOptionDown);
        fixture.advance(0.14);
        fixture.tap(E::otherMouseDown, 0, rightOptionDown, click.target, click.hud);
        // The clock does not move between press and click, so both edges carry 0.14.
        EXPECT_EQ(fixture.seen(), (std::vector<TimedEdge>{edge(1, B::pushToTalk, K::pressed, 0.14),
                                                          edge(1, B::pushToTalk, K::released, 0.14)}));
    }
}

TEST(GlobalHotKeyEventProcessor, WatchdogReleasesAMissedKeyUpAfterTwoTicksAndRevivesTheListener) {
    ProcessorFixture fixture(T::rightOption, B::pushToTalk);
    auto tap = std::make_shared<FakeTap>();
    fixture.processor->setEventTap(tap);
    fixture.settle();
    fixture.flags(rightOptionKey, rightOptionDown);
    fixture.advance(0.14);
    // From here the key is physically up, but no event says so.
    fixture.keyIsDown = false;
    fixture.advance(0.36); // first tick at 0.5
    EXPECT_EQ(fixture.seen().size(), 1u);
    fixture.advance(0.5); // second tick at 1.0
    // The release is stamped with the second tick, not with the moment the key really went up; a
    // single tick that finds the key up is not enough.
    EXPECT_EQ(fixture.seen(), (std::vector<TimedEdge>{edge(1, B::pushToTalk, K::pressed, 0.14),
                                                      edge(1, B::pushToTalk, K::released, 1.0)}));

    // A listener found switched off is switched on, and the gesture ends.
    fixture.keyIsDown = true;
    // The late key-up adds no edge, but it returns the key to its up state so that the next event
    // counts as a new press.
    fixture.flags(rightOptionKey, 0);
    fixture.flags(rightOptionKey, rightOptionDown);
    fixture.advance(0.14);
    tap->enabled = false;
    fixture.advance(0.36);
    EXPECT_TRUE(tap->enabled);
    // One tick is enough here, unlike for a missed key-up, and the gesture ends although the key
    // still reads as down.
    ASSERT_EQ(fixture.seen().size(), 4u);
    EXPECT_EQ(fixture.seen()[3].edge, (GlobalHotKeyEdge{2, B::pushToTalk, K::released}));

    // Reported by the listener itself.
    fixture.flags(rightOptionKey, 0);
    fixture.flags(rightOptionKey, rightOptionDown);
    fixture.advance(0.14);
    tap->enabled = false;
    // The clock is not moved after this call, so recovery must not depend on the next watchdog
    // tick.
    fixture.processor->recoverDisabledTap();
    fixture.settle();
    EXPECT_TRUE(tap->enabled);
    ASSERT_EQ(fixture.seen().size(), 6u);
    EXPECT_EQ(fixture.seen()[5].edge, (GlobalHotKeyEdge{3, B::pushToTalk, K::released}));
}

// Between gestures nothing is due: the shortcut's queue sleeps until the
// next event, before a gesture and after one, on the system's clock.
TEST(GlobalHotKeyEventProcessor, AnIdleShortcutsQueueSleepsUntilTheNextEvent) {
    using namespace std::chrono_literals;
    // The handler uses these by reference; being declared before the processor, they are destroyed
    // after it.
    std::mutex lock;
    std::vector<GlobalHotKeyEdge> edges;
    const auto edgesSeen = [&] {
        std::lock_guard guard(lock);
        return edges.size();
    };
    GlobalHotKeyEventProcessor::Environment environment;
    environment.ownProcessIdentifier = ownProcess;
    environment.isKeyDown = [](uint16_t) { return true; };
    // Taken before make(), so that the thread started for the processor's queue can be told apart
    // from the others.
    const auto before = platform::testing::threadsOfThisProcess();
    auto processor = GlobalHotKeyEventProcessor::make(
        T::rightOption, B::pushToTalk, 7,
        [&](const GlobalHotKeyEdge& edge) {
            std::lock_guard guard(lock);
            edges.push_back(edge);
        },
        environment);
    const auto queue = platform::testing::threadsStartedSince(before);
    ASSERT_EQ(queue.size(), 1u);
    processor->setEventTap(std::make_shared<FakeTap>());
    processor->eventQueue()->sync([] {});
    std::string failure;
    // Polled because the thread needs a moment to go to sleep. A timer left running would show as
    // a wait with a deadline.
    EXPECT_TRUE(platform::testing::eventuallyAllWaitWithoutDeadline(queue, 5s, &failure)) << failure;

    // A push-to-talk held past its delay, then let go.
    processor->enqueueTapEvent(E::flagsChanged, rightOptionKey, rightOptionDown, std::nullopt, false);
    // Waiting for the press before letting go guarantees that the key was held past the delay; an
    // earlier key-up would leave no edge to wait for.
    ASSERT_TRUE(platform::testing::eventually([&] { return edgesSeen() == 1; }, 5s));
    processor->enqueueTapEvent(E::flagsChanged, rightOptionKey, 0, std::nullopt, false);
    ASSERT_TRUE(platform::testing::eventually([&] { return edgesSeen() == 2; }, 5s));
    // The watchdog that ran during the gesture must have stopped with it, or the thread would
    // still wake for its ticks.
    EXPECT_TRUE(platform::testing::eventuallyAllWaitWithoutDeadline(queue, 5s, &failure)) << failure;
    processor->invalidate();
}

TEST(GlobalHotKeyEventProcessor, ChordsPressAtOnceAndReleaseOnlyForPushToTalk) {
    ProcessorFixture toggle(T::optionSpace, B::toggle);
    toggle.processor->enqueueCarbonEvent(K::pressed);
    toggle.processor->enqueueCarbonEvent(K::released);
    toggle.settle();
    EXPECT_EQ(toggle.seen(), (std::vector<TimedEdge>{edge(1, B::toggle, K::pressed, 0)}));

    ProcessorFixture push(T::controlSpace, B::pushToTalk);
    push.processor->enqueueCarbonEvent(K::pressed);
    // A second press without a release in between must not start gesture 2.
    push.processor->enqueueCarbonEvent(K::pressed);
    push.settle();
    push.advance(0.3);
    push.processor->enqueueCarbonEvent(K::released);
    push.settle();
    EXPECT_EQ(push.seen(), (std::vector<TimedEdge>{edge(1, B::pushToTalk, K::pressed, 0),
                                                   edge(1, B::pushToTalk, K::released, 0.3)}));
    // Modifier events mean nothing to a chord.
    push.flags(61, rightOptionDown);
    // Long enough for a lone Right Option to have pressed, had the processor been watching for
    // one.
    push.advance(0.5);
    EXPECT_EQ(push.seen().size(), 2u);
}

TEST(GlobalHotKeyEventProcessor, InvalidateReleasesTheHeldGestureAndSilencesEverythingLater) {
    ProcessorFixture chord(T::optionSpace, B::pushToTalk);
    chord.processor->enqueueCarbonEvent(K::pressed);
    chord.settle();
    // There is no settle() before the check: the released edge has to be delivered by the time
    // invalidate() returns.
    chord.processor->invalidate();
    EXPECT_EQ(chord.seen(),
              (std::vector<TimedEdge>{edge(1, B::pushToTalk, K::pressed, 0), edge(1, B::pushToTalk, K::released, 0)}));
    chord.processor->enqueueCarbonEvent(K::pressed);
    chord.processor->invalidate();
    chord.settle();
    EXPECT_EQ(chord.seen().size(), 2u);

    ProcessorFixture single(T::rightOption, B::pushToTalk);
    single.flags(rightOptionKey, rightOptionDown);
    single.advance(0.1);
    // At 0.1 s nothing has been pressed yet, so there is no released edge to send either.
    single.processor->invalidate();
    single.advance(0.1); // the scheduled activation comes due
    single.flags(rightOptionKey, 0);
    EXPECT_TRUE(single.seen().empty());
}

TEST(GlobalHotKeyEventProcessor, CanBeInvalidatedFromItsOwnEdgeHandler) {
    GlobalHotKeyEventEnvironment environment;
    environment.clock = std::make_shared<ManualClock>(start);
    std::vector<GlobalHotKeyEdge> edges;
    // Declared empty first because the handler refers to it; it is assigned before the first event
    // is queued.
    std::shared_ptr<GlobalHotKeyEventProcessor> processor;
    processor = GlobalHotKeyEventProcessor::make(
        T::optionSpace, B::pushToTalk, 1,
        [&](const GlobalHotKeyEdge& edge) {
            edges.push_back(edge);
            // Invalidating sends the released edge to this same handler, possibly while this call
            // is still running. The pressed edge is therefore stored first, and no mutex is held,
            // since a nested call would deadlock on it.
            if (edge.kind == K::pressed) processor->invalidate();
        },
        environment);
    processor->enqueueCarbonEvent(K::pressed);
    processor->enqueueCarbonEvent(K::released);
    // Also makes it valid to read edges without a lock, as the queued work has finished by then.
    processor->eventQueue()->sync([] {});
    EXPECT_EQ(edges, (std::vector<GlobalHotKeyEdge>{{1, B::pushToTalk, K::pressed}, {1, B::pushToTalk, K::released}}));
}

TEST(RecordingHUDInteractionRegistry, HoldsOnlyRealWindowsAndIsWithdrawnOnlyByItsOwner) {
    RecordingHUDInteractionRegistry registry;
    EXPECT_FALSE(registry.windowNumber());
    registry.setWindowNumber(0);
    EXPECT_FALSE(registry.windowNumber());
    EXPECT_FALSE(registry.isRecordingHUD(0));
    registry.setWindowNumber(41);
    // A number other than the stored one changes nothing, so a HUD window that goes away late
    // cannot clear its successor's entry.
    registry.withdrawWindowNumber(40);
    EXPECT_EQ(registry.windowNumber(), 41);
    EXPECT_TRUE(registry.isRecordingHUD(41));
    EXPECT_FALSE(registry.isRecordingHUD(40));
    registry.withdrawWindowNumber(41);
    EXPECT_FALSE(registry.windowNumber());
}

TEST(ModifierEventFlagsPolicy, CountsOtherKeysAndModifiersButNotTheTriggerItself) {
    struct Case {
        T trigger;
        uint64_t flags;
        bool other;
    };
    // Shift counts even with only its family flag set, whereas Caps Lock and Fn do not. For Right
    // Control, the extra device bit in 0x2001 is what turns the answer to true. A chord trigger
    // gives false even with Right Command down.
    for (const Case& c : {
             Case{T::leftCommand, 0x08 | 0x100000, false},
             Case{T::leftCommand, 0x10 | 0x100000, true},                       // right Command
             Case{T::leftCommand, 0x08 | 0x100000 | 0x20000, true},             // Shift family only
             Case{T::leftCommand, 0x08 | 0x100000 | 0x10000 | 0x800000, false}, // Caps Lock, Fn
             Case{T::rightControl, 0x2000 | 0x40000, false},
             Case{T::rightControl, 0x2001 | 0x40000, true},
             Case{T::optionSpace, 0x10 | 0x100000, false},
         }) {
        EXPECT_EQ(ModifierEventFlagsPolicy::hasOtherModifier(c.flags, c.trigger), c.other)
            << rawValue(c.trigger) << " " << std::hex << c.flags;
    }
}

} // namespace
} // namespace velmora
