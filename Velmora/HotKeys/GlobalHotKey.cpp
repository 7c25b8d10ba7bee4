/*
 * Installs one shortcut, either as a grab of Space with modifiers or by watching raw events for a
 * single modifier key. The constructor makes the event processor first and then the matching
 * source, which reaches the processor through weak pointers. For a single modifier, a listener
 * keeps the pressed state of the modifier keys under its lock, translates each event for the
 * processor and hands back any report to run once the lock is released. invalidate() takes down
 * either kind and also cleans up when installation throws.
 */
#include "Velmora/HotKeys/GlobalHotKey.h"

#include "Velmora/HUD/RecordingHUDInteractionRegistry.h"
#include "Velmora/HotKeys/GlobalHotKeyError.h"
#include "Velmora/HotKeys/GlobalHotKeyEventProcessor.h"
#include "Velmora/HotKeys/HotKeyRegistrationIdentifiers.h"
#include "platform/input/InputError.h"
#include "platform/input/KeyGrab.h"
#include "platform/input/KeyModifiers.h"
#include "platform/input/RawInputMonitor.h"

#include <array>
#include <mutex>
#include <string>

namespace velmora {
namespace {

using Keys = GlobalHotKeyTriggerKeys;
using platform::input::RawInputEvent;

// Guards `identifiers`, which all shortcuts of the process draw from.
std::mutex identifierLock;
HotKeyRegistrationIdentifiers identifiers;

// The stored key codes of the single-modifier keys, their X key names and
// the keyboard's names of their usual places; left and right stay apart.
struct StoredModifierKey {
    GlobalHotKeyTrigger trigger;
    const char* keyName;
    const char* placeName;
};
constexpr std::array<StoredModifierKey, 8> modifierKeys = {{
    {GlobalHotKeyTrigger::leftCommand, "Super_L", "LWIN"},
    {GlobalHotKeyTrigger::rightCommand, "Super_R", "RWIN"},
    {GlobalHotKeyTrigger::leftOption, "Alt_L", "LALT"},
    {GlobalHotKeyTrigger::rightOption, "Alt_R", "RALT"},
    {GlobalHotKeyTrigger::leftControl, "Control_L", "LCTL"},
    {GlobalHotKeyTrigger::rightControl, "Control_R", "RCTL"},
    {GlobalHotKeyTrigger::leftShift, "Shift_L", "LFSH"},
    {GlobalHotKeyTrigger::rightShift, "Shift_R", "RTSH"},
}};

// Each bit is translated on its own, so a stored mask with Control and Option gives the control
// and alt bits together; other bits are dropped.
unsigned inputModifiers(uint32_t storedMask) {
    constexpr uint32_t storedShiftMask = 0x0200;
    unsigned modifiers = 0;
    if (storedMask & Keys::commandModifierMask) modifiers |= platform::input::superModifier;
    if (storedMask & Keys::optionModifierMask) modifiers |= platform::input::altModifier;
    if (storedMask & Keys::controlModifierMask) modifiers |= platform::input::controlModifier;
    if (storedMask & storedShiftMask) modifiers |= platform::input::shiftModifier;
    return modifiers;
}

// X reports wheel steps as presses of buttons 4 to 7. Button 2 and those from 8 up fall through to
// the last case.
HotKeyTapEventType buttonEventType(unsigned button) {
    if (button == 1) return HotKeyTapEventType::leftMouseDown;
    if (button == 3) return HotKeyTapEventType::rightMouseDown;
    if (button >= 4 && button <= 7) return HotKeyTapEventType::scrollWheel;
    return HotKeyTapEventType::otherMouseDown;
}

} // namespace

// Turns raw key and button events into the stored event encoding: modifier
// keys become flag changes carrying the device bits and family flags of
// every modifier key held, other keys key-downs, buttons clicks and scrolls.
// The keys are looked up by the symbols they type, again at every change of
// the keyboard map, so a swapped or moved key is followed.
struct GlobalHotKey::ModifierListener : HotKeyEventTap {
    // One row for the entry of `modifierKeys` at the same index. An `x11Keycode` of 0 means the
    // key was not found on the current keyboard map.
    struct Key {
        uint16_t keyCode = 0;
        uint64_t deviceFlag = 0;
        uint64_t familyFlag = 0;
        unsigned x11Keycode = 0;
        bool isDown = false;
    };

    std::array<Key, modifierKeys.size()> keys{};
    uint16_t triggerKeyCode = 0;
    // Guards the key states, the trigger's state and the callbacks, which the shortcut's own
    // thread uses while the owner's thread installs or clears them. It is not recursive, so
    // callbacks run outside it.
    std::mutex lock;
    std::weak_ptr<GlobalHotKeyEventProcessor> processor;
    std::weak_ptr<platform::input::RawInputMonitor> monitor;
    bool triggerSwitchesLayout = false;
    bool triggerGrabbedElsewhere = false;
    std::function<void(bool)> onLayoutSwitchCollision;
    std::function<void()> onTakenPress;
    std::function<void(bool)> onGrabbedElsewhere;

    bool isEnabled() const override {
        auto listening = monitor.lock();
        return listening && listening->isListening();
    }
    // Raw events cannot be switched off by the server; a lost connection
    // does not come back by itself.
    void enable() override {}

    uint64_t flags() const {
        uint64_t bits = 0;
        // Built afresh from the held keys instead of switching bits on and off: when two held keys
        // share a family flag, releasing one drops its device bit while the other still supplies
        // the family flag.
        for (const Key& key : keys) {
            if (key.isDown) bits |= key.deviceFlag | key.familyFlag;
        }
        return bits;
    }

    unsigned x11Keycode(uint16_t keyCode) const {
        for (const Key& key : keys) {
            if (key.keyCode == keyCode) return key.x11Keycode;
        }
        // 0 therefore means either a code outside the table or a key the keyboard map lacks, and
        // callers treat both as no key.
        return 0;
    }

    // Under `lock`. Answers whether the trigger's key changed its part in
    // switching layouts. At installation the keys held now count as down;
    // after a change a key that moved counts as up, since a release of its
    // old press would otherwise be taken for the new key's.
    bool lookUpKeys(const platform::input::RawInputMonitor& queries, bool isInstallation) {
        for (size_t i = 0; i < modifierKeys.size(); ++i) {
            Key& key = keys[i];
            const unsigned found = queries.keycode(modifierKeys[i].keyName, modifierKeys[i].placeName);
            if (isInstallation) {
                key.isDown = found != 0 && queries.isKeyDown(found);
            } else if (found != key.x11Keycode) {
                key.isDown = false;
            }
            key.x11Keycode = found;
        }
        // Has to follow the loop, which has just refreshed the keycodes this lookup reads.
        const unsigned trigger = x11Keycode(triggerKeyCode);
        const bool switches = trigger != 0 && queries.keySwitchesLayout(trigger);
        const bool changed = switches != triggerSwitchesLayout;
        triggerSwitchesLayout = switches;
        return changed;
    }

    // Under `lock`. Answers whether another program's grab of the
    // trigger's key began or ended.
    bool lookUpGrab(const platform::input::RawInputMonitor& queries) {
        const unsigned trigger = x11Keycode(triggerKeyCode);
        return noteGrab(trigger != 0 && queries.isKeyGrabbedElsewhere(trigger));
    }
    bool noteGrab(bool grabbed) {
        // Reporting only a change means that repeated presses during one grab tell the observer
        // once.
        const bool changed = grabbed != triggerGrabbedElsewhere;
        triggerGrabbedElsewhere = grabbed;
        return changed;
    }
    // Under `lock`: what tells of another program's grab, when it changed.
    std::function<void()> grabReport(bool changed) const {
        if (!changed || !onGrabbedElsewhere) return {};
        // Copies the callback and the answer, so the closure needs neither the lock nor the
        // members when it runs later.
        return [report = onGrabbedElsewhere, grabbed = triggerGrabbedElsewhere] { report(grabbed); };
    }

    void handle(const RawInputEvent& event) {
        std::function<void()> report;
        {
            std::lock_guard guard(lock);
            report = handleLocked(event);
        }
        // Run after the guard's scope has ended, because a callback may call a method that takes
        // the same lock, such as observeTakenPresses().
        if (report) report();
    }

    // Answers what to report outside the lock.
    std::function<void()> handleLocked(const RawInputEvent& event) {
        auto target = processor.lock();
        // Before installation is complete and after invalidate() there is no processor, so events
        // end here without touching the key states.
        if (!target) return {};
        auto queries = monitor.lock();
        if (event.kind == RawInputEvent::Kind::keyboardChanged) {
            if (!queries) return {};
            const bool switchChanged = lookUpKeys(*queries, false);
            // The grab is looked up after the keys, since it asks about the trigger's keycode on
            // the new map.
            std::function<void()> grab = grabReport(lookUpGrab(*queries));
            std::function<void()> collision;
            if (switchChanged && onLayoutSwitchCollision) {
                collision = [report = onLayoutSwitchCollision, switches = triggerSwitchesLayout] { report(switches); };
            }
            if (!grab && !collision) return {};
            return [grab, collision] {
                if (collision) collision();
                if (grab) grab();
            };
        }
        if (event.kind == RawInputEvent::Kind::buttonPress) {
            std::optional<int32_t> process;
            bool isRecordingHUD = false;
            // Without a monitor or a window under the pointer the click is still passed on, with
            // no process and not as one into the HUD.
            if (auto window = queries ? queries->windowUnderPointer() : std::nullopt) {
                isRecordingHUD =
                    RecordingHUDInteractionRegistry::shared().isRecordingHUD(static_cast<int64_t>(*window));
                process = queries->processOfWindow(*window);
            }
            target->enqueueTapEvent(buttonEventType(event.detail), 0, flags(), process, isRecordingHUD);
            return {};
        }
        const bool isPress = event.kind == RawInputEvent::Kind::keyPress;
        for (Key& key : keys) {
            // Keys missing from the map are skipped, so their 0 is never compared with an event.
            if (key.x11Keycode == 0 || key.x11Keycode != event.detail) continue;
            if (isPress == key.isDown) return {}; // a repeat, or a release never pressed
            key.isDown = isPress;
            // A press that another program receives (a locked screen, its
            // own grab of the key) is that program's: it starts nothing here.
            if (isPress && key.keyCode == triggerKeyCode && queries && queries->isKeyTakenElsewhere(key.x11Keycode)) {
                // The key was marked as down above, so these flags include the trigger itself, and
                // its later release matches that state and takes the ordinary path below.
                target->enqueueTriggerPressTakenElsewhere(flags());
                // A locked screen lets go by itself; a grab of the key
                // takes every press until its program lets go.
                std::function<void()> grab = grabReport(noteGrab(queries->isKeyGrabbedElsewhere(key.x11Keycode)));
                // `onTakenPress` may be empty here because handle() tests what it gets. The
                // combined closure is never empty, so it has to test the callback itself: calling
                // an empty std::function throws.
                if (!grab) return onTakenPress;
                return [taken = onTakenPress, grab] {
                    if (taken) taken();
                    grab();
                };
            }
            // This press was not found to be taken elsewhere, so a grab noted earlier counts as
            // over. The press is queued like an ordinary one, and the observer then learns that
            // the key is free again.
            if (isPress && key.keyCode == triggerKeyCode && triggerGrabbedElsewhere) {
                target->enqueueTapEvent(HotKeyTapEventType::flagsChanged, key.keyCode, flags(), std::nullopt, false);
                return grabReport(noteGrab(false));
            }
            target->enqueueTapEvent(HotKeyTapEventType::flagsChanged, key.keyCode, flags(), std::nullopt, false);
            return {};
        }
        // Keys outside the table are passed on as presses only, with code 0 in place of their own;
        // their releases are dropped.
        if (isPress) target->enqueueTapEvent(HotKeyTapEventType::keyDown, 0, flags(), std::nullopt, false);
        return {};
    }
};

GlobalHotKey::GlobalHotKey(GlobalHotKeyTrigger trigger, HotKeyBehavior behavior, EdgeHandler onEvent)
    : trigger_(trigger), registrationIdentifier_(nextRegistrationIdentifier()) {
    GlobalHotKeyEventProcessor::Environment environment;
    // Only a single modifier needs the listener and a way to ask for the key's state; a chord
    // leaves the environment at its defaults.
    if (!keys(trigger).isChord) {
        modifierListener_ = std::make_shared<ModifierListener>();
        // Captured weakly because the processor is also given this listener as its event tap, and
        // a strong capture could keep the two alive through each other.
        environment.isKeyDown = [listener = std::weak_ptr<ModifierListener>(modifierListener_)](uint16_t keyCode) {
            auto held = listener.lock();
            if (!held) return true;
            std::lock_guard guard(held->lock);
            auto monitor = held->monitor.lock();
            // Without a way to ask, the key counts as held: no release is
            // invented.
            if (!monitor) return true;
            return monitor->isKeyDown(held->x11Keycode(keyCode));
        };
    }
    processor_ = GlobalHotKeyEventProcessor::make(trigger, behavior, registrationIdentifier_, std::move(onEvent),
                                                  std::move(environment));
    try {
        if (keys(trigger).isChord) {
            installKeyGrab();
        } else {
            installModifierListener();
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so whatever was
        // installed so far is taken down here.
        invalidate();
        throw;
    }
}

uint32_t GlobalHotKey::nextRegistrationIdentifier() {
    std::lock_guard guard(identifierLock);
    return identifiers.next();
}

GlobalHotKey::~GlobalHotKey() {
    invalidate();
}

void GlobalHotKey::installKeyGrab() {
    // The weak pointer lets the grab's handler outlast the processor: a late event finds nothing
    // to lock and is dropped.
    auto handler = [weak = std::weak_ptr<GlobalHotKeyEventProcessor>(processor_)](bool pressed) {
        if (auto processor = weak.lock()) {
            processor->enqueueCarbonEvent(pressed ? GlobalHotKeyEdgeKind::pressed : GlobalHotKeyEdgeKind::released);
        }
    };
    try {
        keyGrab_ = std::make_unique<platform::input::KeyGrab>("space", inputModifiers(keys(trigger_).modifierMask),
                                                              std::move(handler));
    } catch (const platform::input::InputError& error) {
        using Kind = platform::input::InputError::Kind;
        // A refused grab or an unknown key concerns this particular chord and is told apart from
        // other input errors, which count as a failure to install the handler. Both carry the
        // status along.
        if (error.kind() == Kind::grabRefused || error.kind() == Kind::unknownKey) {
            throw GlobalHotKeyError::registration(error.status());
        }
        throw GlobalHotKeyError::eventHandlerInstallation(error.status());
    }
}

void GlobalHotKey::installModifierListener() {
    try {
        // Events may arrive as soon as the monitor exists, before the listener is filled in. They
        // find no processor there and are dropped, and filling the listener under a single hold of
        // the lock keeps later ones from seeing half a table.
        monitor_ = std::make_shared<platform::input::RawInputMonitor>(
            [listener = std::weak_ptr<ModifierListener>(modifierListener_)](const RawInputEvent& event) {
                if (auto held = listener.lock()) held->handle(event);
            });
    } catch (const platform::input::InputError&) {
        throw GlobalHotKeyError::eventTapUnavailable();
    }
    {
        std::lock_guard guard(modifierListener_->lock);
        for (size_t i = 0; i < modifierKeys.size(); ++i) {
            const Keys stored = keys(modifierKeys[i].trigger);
            auto& key = modifierListener_->keys[i];
            key.keyCode = static_cast<uint16_t>(stored.keyCode);
            key.deviceFlag = stored.deviceFlag;
            key.familyFlag = stored.familyFlag;
        }
        modifierListener_->triggerKeyCode = static_cast<uint16_t>(keys(trigger_).keyCode);
        // Needs the stored codes and `triggerKeyCode` set above to find the trigger, and the grab
        // lookup after it needs the keycodes found here.
        modifierListener_->lookUpKeys(*monitor_, true);
        modifierListener_->lookUpGrab(*monitor_);
        modifierListener_->monitor = monitor_;
        modifierListener_->processor = processor_;
    }
    // A trigger the keyboard lacks could never fire, so installation fails; the constructor then
    // invalidates what was set up. The processor gets its event tap only past this check.
    if (modifierListener_->x11Keycode(static_cast<uint16_t>(keys(trigger_).keyCode)) == 0) {
        throw GlobalHotKeyError::eventTapUnavailable();
    }
    processor_->setEventTap(modifierListener_);
}

void GlobalHotKey::observeLayoutSwitchCollision(std::function<void(bool collides)> onChange) {
    if (!modifierListener_ || isInvalidated_) return;
    bool switches = false;
    {
        // Storing the callback and reading the current answer under one lock leaves no gap in
        // which a change goes unnoticed. The first call then happens outside the lock, as the
        // later ones do.
        std::lock_guard guard(modifierListener_->lock);
        modifierListener_->onLayoutSwitchCollision = onChange;
        switches = modifierListener_->triggerSwitchesLayout;
    }
    if (onChange) onChange(switches);
}

void GlobalHotKey::observeKeyGrabbedElsewhere(std::function<void(bool grabbed)> onChange) {
    if (!modifierListener_ || isInvalidated_) return;
    bool grabbed = false;
    {
        // The answer starts from the grab lookup made at installation, so a grab that already
        // existed then is reported at once.
        std::lock_guard guard(modifierListener_->lock);
        modifierListener_->onGrabbedElsewhere = onChange;
        grabbed = modifierListener_->triggerGrabbedElsewhere;
    }
    if (onChange) onChange(grabbed);
}

void GlobalHotKey::observeTakenPresses(std::function<void()> onTaken) {
    if (!modifierListener_ || isInvalidated_) return;
    // Nothing is reported at once here: a taken press is a single event, not a lasting state to
    // catch up on.
    std::lock_guard guard(modifierListener_->lock);
    modifierListener_->onTakenPress = std::move(onTaken);
}

void GlobalHotKey::invalidate() {
    if (isInvalidated_) return;
    // Set before the teardown, so a second call, such as the destructor's after an explicit one,
    // returns at once.
    isInvalidated_ = true;
    // The processor goes first, so that it is already closed while the sources of events are being
    // removed.
    processor_->invalidate();
    keyGrab_.reset();
    if (modifierListener_) {
        std::lock_guard guard(modifierListener_->lock);
        // A handler waiting for this lock finds no processor once it gets in, and returns without
        // queuing an event.
        modifierListener_->processor.reset();
        modifierListener_->onLayoutSwitchCollision = nullptr;
        modifierListener_->onTakenPress = nullptr;
        modifierListener_->onGrabbedElsewhere = nullptr;
    }
    // Let go of outside the listener's lock, which a handler still running on the monitor's thread
    // may need in order to finish.
    monitor_.reset();
}

} // namespace velmora
