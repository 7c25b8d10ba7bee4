#pragma once

#include "Velmora/HotKeys/GlobalHotKeyEdge.h"
#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"
#include "Velmora/HotKeys/HotKeyBehavior.h"
#include "Velmora/HotKeys/HotKeyEventTap.h"
#include "Velmora/HotKeys/ModifierShortcutAction.h"
#include "Velmora/HotKeys/ModifierShortcutState.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

// What a shortcut's event processor reads of its surroundings; tests pass a
// manual clock and their own key state.
struct GlobalHotKeyEventEnvironment {
    std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::Clock::system();
    // Whether the key with this stored key code is down right now.
    std::function<bool(uint16_t keyCode)> isKeyDown;
    // The application's own process: clicks into it may be HUD clicks.
    int32_t ownProcessIdentifier = 0; // 0: this process
};

// Decides what the key activity of one installed shortcut means. Its driver
// hands it raw events from any thread; all gesture state lives on the
// processor's own serial queue, where the edges are delivered.
//
// A chord presses at once and releases (push-to-talk only) at the key-up. A
// single modifier runs the gesture state machine: push-to-talk presses after
// the key has been held alone for the activation delay, toggle presses at a
// key-up with no other input in between, and any other key, modifier, click
// or scroll spoils the gesture — except clicks and scrolls into the
// recording HUD during an active push-to-talk.
class GlobalHotKeyEventProcessor : public std::enable_shared_from_this<GlobalHotKeyEventProcessor> {
public:
    using EdgeHandler = std::function<void(const GlobalHotKeyEdge&)>;

    static constexpr const char* queueLabel = "com.velmora.global-hotkey-events";
    static constexpr double watchdogInterval = 0.5;
    static constexpr int missingReleaseThreshold = 2;

    using Environment = GlobalHotKeyEventEnvironment;

    static std::shared_ptr<GlobalHotKeyEventProcessor> make(GlobalHotKeyTrigger trigger, HotKeyBehavior behavior,
                                                            uint32_t registrationIdentifier, EdgeHandler onEvent,
                                                            Environment environment = {});
    ~GlobalHotKeyEventProcessor();
    GlobalHotKeyEventProcessor(const GlobalHotKeyEventProcessor&) = delete;
    GlobalHotKeyEventProcessor& operator=(const GlobalHotKeyEventProcessor&) = delete;

    uint32_t registrationIdentifier() const { return registrationIdentifier_; }
    GlobalHotKeyTrigger trigger() const { return trigger_; }
    const std::shared_ptr<platform::dispatch::SerialQueue>& eventQueue() const { return eventQueue_; }

    // Keeps the listener for the watchdog and starts the watchdog, which
    // ticks while a gesture is active.
    void setEventTap(std::shared_ptr<HotKeyEventTap> eventTap);
    // A press or release of a chord.
    void enqueueCarbonEvent(GlobalHotKeyEdgeKind kind);
    // One event of the single-modifier listener.
    void enqueueTapEvent(HotKeyTapEventType type, uint16_t keyCode, uint64_t flagBits,
                         std::optional<int32_t> targetProcessIdentifier, bool targetIsRecordingHUD);
    // A press of the trigger's own key that went to another program: the
    // gesture starts and is spoiled at once, so it never presses.
    void enqueueTriggerPressTakenElsewhere(uint64_t flagBits);
    // The listener reported that it stopped delivering: it is switched on
    // again at once and the gesture is abandoned (releasing an active
    // push-to-talk).
    void recoverDisabledTap();
    // Releases a held gesture and stops for good; waits for the queue, so no
    // edge is delivered once it returns. Called from the queue (an edge
    // handler), it does the same at once.
    void invalidate();

private:
    GlobalHotKeyEventProcessor(GlobalHotKeyTrigger trigger, HotKeyBehavior behavior, uint32_t registrationIdentifier,
                               EdgeHandler onEvent, Environment environment);

    void consumeCarbonEvent(GlobalHotKeyEdgeKind kind);
    void consumeTapEvent(HotKeyTapEventType type, uint16_t keyCode, uint64_t flagBits,
                         std::optional<int32_t> targetProcessIdentifier, bool targetIsRecordingHUD);
    void handleTriggerChange(uint64_t flagBits);
    bool sideModifierIsDown(uint64_t flagBits) const;
    void cancelForOtherInput();
    void resetModifierGesture();
    void perform(const std::vector<ModifierShortcutAction>& actions);
    void startHealthWatchdog();
    void armHealthWatchdogWhileDue();
    void healthCheck();

    void startGesture();
    void clearGesture();
    void deliver(GlobalHotKeyEdgeKind kind);
    std::shared_ptr<HotKeyEventTap> currentEventTap() const;

    const uint32_t registrationIdentifier_;
    const GlobalHotKeyTrigger trigger_;
    const GlobalHotKeyTriggerKeys triggerKeys_;
    const EdgeHandler onEvent_;
    const Environment environment_;
    const std::shared_ptr<platform::dispatch::SerialQueue> eventQueue_;
    const HotKeyBehavior behavior_;

    // Queue-confined state.
    ModifierShortcutState modifierState_;
    uint64_t activationGeneration_ = 0;
    uint64_t nextGestureID_ = 0;
    std::optional<uint64_t> currentGestureID_;
    std::optional<HotKeyBehavior> currentGestureBehavior_;
    bool isRecordingHUDInteractionActive_ = false;
    std::unique_ptr<platform::dispatch::DispatchTimer> healthWatchdog_;
    // When the watchdog was started: its ticks fall on this grid.
    std::optional<double> watchdogStart_;
    int missingReleaseSamples_ = 0;
    bool isValid_ = true;

    // Set and re-enabled on the driver's thread, read by the watchdog.
    mutable std::mutex eventTapLock_;
    std::shared_ptr<HotKeyEventTap> eventTap_;
};

} // namespace velmora
