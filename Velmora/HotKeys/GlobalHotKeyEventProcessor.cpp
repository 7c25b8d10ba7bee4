/*
 * Turns the raw key, click and scroll events of one shortcut into press and release edges. The
 * enqueue methods post to a serial queue, where chord events are handled directly and
 * single-modifier events go through modifierState_, whose returned actions perform() carries out.
 * Edges leave through deliver(), which needs a current gesture, so a gesture is started before its
 * press and cleared only after its release. While a modifier gesture is active, a timer looks for
 * a disabled listener and for a missed key-up.
 */
#include "Velmora/HotKeys/GlobalHotKeyEventProcessor.h"

#include "Velmora/HotKeys/ModifierEventFlagsPolicy.h"

#include <unistd.h>

#include <cmath>

namespace velmora {

using Action = ModifierShortcutAction;

std::shared_ptr<GlobalHotKeyEventProcessor>
GlobalHotKeyEventProcessor::make(GlobalHotKeyTrigger trigger, HotKeyBehavior behavior, uint32_t registrationIdentifier,
                                 EdgeHandler onEvent, Environment environment) {
    // The constructor is private, so std::make_shared cannot reach it. The object has to be owned
    // by a shared_ptr, because the queued blocks rely on weak_from_this().
    return std::shared_ptr<GlobalHotKeyEventProcessor>(new GlobalHotKeyEventProcessor(
        trigger, behavior, registrationIdentifier, std::move(onEvent), std::move(environment)));
}

// The queue takes its clock from environment_, so environment_ must stay declared before
// eventQueue_ in the class: members are initialized in declaration order.
GlobalHotKeyEventProcessor::GlobalHotKeyEventProcessor(GlobalHotKeyTrigger trigger, HotKeyBehavior behavior,
                                                       uint32_t registrationIdentifier, EdgeHandler onEvent,
                                                       Environment environment)
    : registrationIdentifier_(registrationIdentifier), trigger_(trigger), triggerKeys_(keys(trigger)),
      onEvent_(std::move(onEvent)), environment_(std::move(environment)),
      eventQueue_(std::make_shared<platform::dispatch::SerialQueue>(queueLabel, environment_.clock)),
      behavior_(behavior) {}

GlobalHotKeyEventProcessor::~GlobalHotKeyEventProcessor() {
    // An active gesture gets no release edge here; invalidate() is what sends one.
    if (healthWatchdog_) healthWatchdog_->cancel();
}

// Hands out a shared copy, so callers use the listener without holding the lock and it stays alive
// even if invalidate() drops it meanwhile.
std::shared_ptr<HotKeyEventTap> GlobalHotKeyEventProcessor::currentEventTap() const {
    std::lock_guard guard(eventTapLock_);
    return eventTap_;
}

void GlobalHotKeyEventProcessor::setEventTap(std::shared_ptr<HotKeyEventTap> eventTap) {
    {
        std::lock_guard guard(eventTapLock_);
        eventTap_ = std::move(eventTap);
    }
    // The watchdog fields belong to the queue, so the start is posted rather than done on the
    // caller's thread.
    eventQueue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->startHealthWatchdog();
    });
}

void GlobalHotKeyEventProcessor::enqueueCarbonEvent(GlobalHotKeyEdgeKind kind) {
    // The weak capture keeps a waiting event from prolonging the processor's life; an event that
    // runs too late is dropped.
    eventQueue_->async([weak = weak_from_this(), kind] {
        if (auto self = weak.lock()) self->consumeCarbonEvent(kind);
    });
}

void GlobalHotKeyEventProcessor::enqueueTapEvent(HotKeyTapEventType type, uint16_t keyCode, uint64_t flagBits,
                                                 std::optional<int32_t> targetProcessIdentifier,
                                                 bool targetIsRecordingHUD) {
    eventQueue_->async(
        [weak = weak_from_this(), type, keyCode, flagBits, targetProcessIdentifier, targetIsRecordingHUD] {
            if (auto self = weak.lock()) {
                self->consumeTapEvent(type, keyCode, flagBits, targetProcessIdentifier, targetIsRecordingHUD);
            }
        });
}

void GlobalHotKeyEventProcessor::enqueueTriggerPressTakenElsewhere(uint64_t flagBits) {
    eventQueue_->async([weak = weak_from_this(), flagBits] {
        auto self = weak.lock();
        if (!self || !self->isValid_ || self->triggerKeys_.isChord) return;
        // The press has to be registered first: the cancellation below spoils a held key, and
        // before this call the key does not count as held.
        self->handleTriggerChange(flagBits);
        self->cancelForOtherInput();
    });
}

void GlobalHotKeyEventProcessor::recoverDisabledTap() {
    // Done on the caller's thread, so listening resumes without waiting for work already queued.
    if (auto tap = currentEventTap()) tap->enable();
    eventQueue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->isValid_) return;
        // The reset comes before clearGesture(), since a release edge it causes still needs the
        // gesture's identifier and behavior.
        self->perform(self->modifierState_.reset());
        self->clearGesture();
    });
}

void GlobalHotKeyEventProcessor::invalidate() {
    // Capturing plain this is enough: the work runs either inline or under sync(), which waits for
    // it, so it never outlives the call.
    auto work = [this] {
        if (!isValid_) return;
        if (!triggerKeys_.isChord) {
            resetModifierGesture();
        } else {
            if (currentGestureID_ && currentGestureBehavior_ == HotKeyBehavior::pushToTalk) {
                deliver(GlobalHotKeyEdgeKind::released);
            }
            clearGesture();
        }
        // Cleared only after the release above, because deliver() drops edges once the processor
        // is invalid. A second invalidate() then returns at the top.
        isValid_ = false;
        ++activationGeneration_;
        if (healthWatchdog_) healthWatchdog_->cancel();
        healthWatchdog_.reset();
        std::lock_guard guard(eventTapLock_);
        eventTap_.reset();
    };
    // A driver dropped from inside its own edge handler must not wait for
    // the queue it runs on.
    if (eventQueue_->isCurrent()) {
        work();
    } else {
        eventQueue_->sync(work);
    }
}

void GlobalHotKeyEventProcessor::startGesture() {
    // Incremented before use, so the first gesture is 1 and later ones get new numbers even after
    // clearGesture().
    ++nextGestureID_;
    currentGestureID_ = nextGestureID_;
    currentGestureBehavior_ = behavior_;
    isRecordingHUDInteractionActive_ = false;
    missingReleaseSamples_ = 0;
}

void GlobalHotKeyEventProcessor::clearGesture() {
    currentGestureID_.reset();
    currentGestureBehavior_.reset();
    isRecordingHUDInteractionActive_ = false;
    missingReleaseSamples_ = 0;
}

void GlobalHotKeyEventProcessor::deliver(GlobalHotKeyEdgeKind kind) {
    // Without a current gesture the edge is swallowed, so a key-up after a spoiled gesture reports
    // nothing.
    if (!isValid_ || !currentGestureID_ || !currentGestureBehavior_) return;
    if (onEvent_) onEvent_(GlobalHotKeyEdge{*currentGestureID_, *currentGestureBehavior_, kind});
}

void GlobalHotKeyEventProcessor::perform(const std::vector<ModifierShortcutAction>& actions) {
    for (Action action : actions) {
        switch (action) {
        case Action::scheduleActivation: {
            // A scheduled block is not removed from the queue but outdated by number. The first
            // press schedules with generation 1; a cancellation raises the counter to 2, and the
            // block, still holding 1, returns without pressing.
            const uint64_t generation = ++activationGeneration_;
            const double deadline = environment_.clock->uptime() + ModifierShortcutState::activationDelay;
            eventQueue_->asyncAfter(deadline, [weak = weak_from_this(), generation] {
                auto self = weak.lock();
                if (!self || !self->isValid_ || self->activationGeneration_ != generation) return;
                self->perform(self->modifierState_.activationDelayElapsed());
            });
            break;
        }
        case Action::cancelScheduledActivation:
            ++activationGeneration_;
            break;
        case Action::pressed:
            deliver(GlobalHotKeyEdgeKind::pressed);
            break;
        case Action::released:
            deliver(GlobalHotKeyEdgeKind::released);
            break;
        }
    }
    // The actions come from a state change that may have started or ended the active phase, so the
    // timer is armed or dropped after every batch.
    armHealthWatchdogWhileDue();
}

void GlobalHotKeyEventProcessor::consumeCarbonEvent(GlobalHotKeyEdgeKind kind) {
    if (!isValid_) return;
    if (kind == GlobalHotKeyEdgeKind::pressed) {
        // A repeated press while the chord is held belongs to the running gesture and gives no
        // second edge.
        if (currentGestureID_) return;
        startGesture();
        deliver(GlobalHotKeyEdgeKind::pressed);
        return;
    }
    if (!currentGestureID_) return;
    // Toggle chords report only the press, but their gesture is cleared as well; otherwise the
    // next press would be taken for a repeat.
    if (currentGestureBehavior_ == HotKeyBehavior::pushToTalk) deliver(GlobalHotKeyEdgeKind::released);
    clearGesture();
}

void GlobalHotKeyEventProcessor::consumeTapEvent(HotKeyTapEventType type, uint16_t keyCode, uint64_t flagBits,
                                                 std::optional<int32_t> targetProcessIdentifier,
                                                 bool targetIsRecordingHUD) {
    if (!isValid_ || triggerKeys_.isChord) return;
    switch (type) {
    case HotKeyTapEventType::flagsChanged:
        // A change of any other modifier, whether press or release, counts as other input.
        if (keyCode == triggerKeys_.keyCode) {
            handleTriggerChange(flagBits);
        } else {
            cancelForOtherInput();
        }
        return;
    case HotKeyTapEventType::keyDown:
    case HotKeyTapEventType::leftMouseDown:
    case HotKeyTapEventType::rightMouseDown:
    case HotKeyTapEventType::otherMouseDown:
    case HotKeyTapEventType::scrollWheel: {
        // Zero or a negative identifier means the current process.
        const int32_t ownProcess = environment_.ownProcessIdentifier > 0 ? environment_.ownProcessIdentifier
                                                                         : static_cast<int32_t>(::getpid());
        // Key presses are never tolerated. Once a click or scroll has hit the HUD, later ones into
        // the application's own process pass even when they miss the HUD, until the gesture is
        // started anew or cleared.
        const bool tolerated = type != HotKeyTapEventType::keyDown &&
                               currentGestureBehavior_ == HotKeyBehavior::pushToTalk && modifierState_.isActive &&
                               targetProcessIdentifier && *targetProcessIdentifier == ownProcess &&
                               (targetIsRecordingHUD || isRecordingHUDInteractionActive_);
        if (tolerated) {
            if (targetIsRecordingHUD) isRecordingHUDInteractionActive_ = true;
            return;
        }
        cancelForOtherInput();
        return;
    }
    }
}

void GlobalHotKeyEventProcessor::handleTriggerChange(uint64_t flagBits) {
    // Has to be read before triggerChanged(): without device bits the answer depends on the
    // previous physical state.
    const bool isDown = sideModifierIsDown(flagBits);
    const bool isNewPress = isDown && !modifierState_.isPhysicallyDown;
    // The gesture must exist before the state machine runs, so that an edge it returns has an
    // identifier and a behavior.
    if (isNewPress) startGesture();
    const HotKeyBehavior inForce = currentGestureBehavior_.value_or(behavior_);
    perform(modifierState_.triggerChanged(isDown, inForce));
    // A modifier that was already down when the trigger was pressed spoils the gesture from the
    // start, since it sends no new event of its own.
    if (isNewPress && ModifierEventFlagsPolicy::hasOtherModifier(flagBits, trigger_)) {
        perform(modifierState_.otherInputWhileHeld());
    }
    if (!modifierState_.isPhysicallyDown) clearGesture();
}

bool GlobalHotKeyEventProcessor::sideModifierIsDown(uint64_t flagBits) const {
    if (triggerKeys_.isChord) return false;
    if ((flagBits & triggerKeys_.deviceFlag) != 0) return true;
    // Device bits are present but not this key's, so the family flag comes from another key and
    // this one is up.
    if ((flagBits & ModifierEventFlagsPolicy::deviceFlagsMask) != 0) return false;
    // No device bits at all: each event of the key toggles its state.
    if ((flagBits & triggerKeys_.familyFlag) != 0) return !modifierState_.isPhysicallyDown;
    return false;
}

void GlobalHotKeyEventProcessor::cancelForOtherInput() {
    // Runs before the gesture is cleared, so that a release edge among the actions can still be
    // delivered.
    perform(modifierState_.otherInputWhileHeld());
    // The key may still be held; its release gives no edge.
    if (modifierState_.wasChorded && !modifierState_.isActive) clearGesture();
}

void GlobalHotKeyEventProcessor::resetModifierGesture() {
    if (!isValid_) return;
    perform(modifierState_.reset());
    clearGesture();
}

void GlobalHotKeyEventProcessor::startHealthWatchdog() {
    // The start time is set once; setting another listener later keeps the same tick grid.
    if (!isValid_ || watchdogStart_) return;
    watchdogStart_ = environment_.clock->uptime();
    armHealthWatchdogWhileDue();
}

// A tick finds something to do only during an active gesture (a tap found
// switched off resets the gesture, and only an active one is watched for a
// missed release), so the timer runs only then and an idle shortcut's
// queue sleeps. Its ticks stay on the grid of the watchdog's start.
void GlobalHotKeyEventProcessor::armHealthWatchdogWhileDue() {
    if (!isValid_ || !watchdogStart_) return;
    if (!modifierState_.isActive) {
        if (healthWatchdog_) healthWatchdog_->cancel();
        healthWatchdog_.reset();
        return;
    }
    if (healthWatchdog_) return;
    const double now = environment_.clock->uptime();
    // Picks the next grid point strictly after now. With a start of 10.0 and now 11.2, floor(1.2 /
    // 0.5) + 1 is 3, so the tick falls at 11.5, after a delay of 0.3. Exactly on a grid point, the
    // following one is taken, so the delay is not zero.
    const double next =
        *watchdogStart_ + (std::floor((now - *watchdogStart_) / watchdogInterval) + 1) * watchdogInterval;
    healthWatchdog_ = std::make_unique<platform::dispatch::DispatchTimer>(eventQueue_, next - now, watchdogInterval,
                                                                          [weak = weak_from_this()] {
                                                                              // The processor owns the timer, so a strong
                                                                              // reference here would keep both alive in a cycle.
                                                                              if (auto self = weak.lock())
                                                                                  self->healthCheck();
                                                                          });
    healthWatchdog_->resume();
}

void GlobalHotKeyEventProcessor::healthCheck() {
    if (!isValid_) return;
    if (auto tap = currentEventTap(); tap && !tap->isEnabled()) {
        tap->enable();
        // Events may have been lost while the listener was off, so the gesture is abandoned rather
        // than continued from a stale state.
        resetModifierGesture();
        return;
    }
    // Without an isKeyDown function this check is skipped.
    if (modifierState_.isActive && environment_.isKeyDown &&
        !environment_.isKeyDown(static_cast<uint16_t>(triggerKeys_.keyCode))) {
        ++missingReleaseSamples_;
        // Two ticks in a row must find the key up, so a missed release is noticed about 0.5 to 1.0
        // seconds late. A tick that finds it down resets the count.
        if (missingReleaseSamples_ < missingReleaseThreshold) return;
        // Feeds in the missing key-up, so the gesture ends on the same path as a real release.
        perform(modifierState_.triggerChanged(false, currentGestureBehavior_.value_or(behavior_)));
        clearGesture();
        return;
    }
    missingReleaseSamples_ = 0;
}

} // namespace velmora
