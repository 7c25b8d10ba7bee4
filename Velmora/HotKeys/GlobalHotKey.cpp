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

std::mutex identifierLock;
HotKeyRegistrationIdentifiers identifiers;

// The stored key codes of the single-modifier keys and their X key names;
// left and right stay apart.
struct StoredModifierKey {
    GlobalHotKeyTrigger trigger;
    const char* keyName;
};
constexpr std::array<StoredModifierKey, 8> modifierKeys = {{
    {GlobalHotKeyTrigger::leftCommand, "Super_L"},
    {GlobalHotKeyTrigger::rightCommand, "Super_R"},
    {GlobalHotKeyTrigger::leftOption, "Alt_L"},
    {GlobalHotKeyTrigger::rightOption, "Alt_R"},
    {GlobalHotKeyTrigger::leftControl, "Control_L"},
    {GlobalHotKeyTrigger::rightControl, "Control_R"},
    {GlobalHotKeyTrigger::leftShift, "Shift_L"},
    {GlobalHotKeyTrigger::rightShift, "Shift_R"},
}};

unsigned inputModifiers(uint32_t storedMask) {
    constexpr uint32_t storedShiftMask = 0x0200;
    unsigned modifiers = 0;
    if (storedMask & Keys::commandModifierMask) modifiers |= platform::input::superModifier;
    if (storedMask & Keys::optionModifierMask) modifiers |= platform::input::altModifier;
    if (storedMask & Keys::controlModifierMask) modifiers |= platform::input::controlModifier;
    if (storedMask & storedShiftMask) modifiers |= platform::input::shiftModifier;
    return modifiers;
}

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
struct GlobalHotKey::ModifierListener : HotKeyEventTap {
    struct Key {
        uint16_t keyCode = 0;
        uint64_t deviceFlag = 0;
        uint64_t familyFlag = 0;
        unsigned x11Keycode = 0;
        bool isDown = false;
    };

    std::array<Key, modifierKeys.size()> keys{};
    std::mutex lock;
    std::weak_ptr<GlobalHotKeyEventProcessor> processor;
    std::weak_ptr<platform::input::RawInputMonitor> monitor;

    bool isEnabled() const override {
        auto listening = monitor.lock();
        return listening && listening->isListening();
    }
    // Raw events cannot be switched off by the server; a lost connection
    // does not come back by itself.
    void enable() override {}

    uint64_t flags() const {
        uint64_t bits = 0;
        for (const Key& key : keys) {
            if (key.isDown) bits |= key.deviceFlag | key.familyFlag;
        }
        return bits;
    }

    unsigned x11Keycode(uint16_t keyCode) const {
        for (const Key& key : keys) {
            if (key.keyCode == keyCode) return key.x11Keycode;
        }
        return 0;
    }

    void handle(const RawInputEvent& event) {
        std::lock_guard guard(lock);
        auto target = processor.lock();
        if (!target) return;
        if (event.kind == RawInputEvent::Kind::buttonPress) {
            std::optional<int32_t> process;
            bool isRecordingHUD = false;
            auto queries = monitor.lock();
            if (auto window = queries ? queries->windowUnderPointer() : std::nullopt) {
                isRecordingHUD =
                    RecordingHUDInteractionRegistry::shared().isRecordingHUD(static_cast<int64_t>(*window));
                process = queries->processOfWindow(*window);
            }
            target->enqueueTapEvent(buttonEventType(event.detail), 0, flags(), process, isRecordingHUD);
            return;
        }
        const bool isPress = event.kind == RawInputEvent::Kind::keyPress;
        for (Key& key : keys) {
            if (key.x11Keycode == 0 || key.x11Keycode != event.detail) continue;
            if (isPress == key.isDown) return; // a repeat, or a release never pressed
            key.isDown = isPress;
            target->enqueueTapEvent(HotKeyTapEventType::flagsChanged, key.keyCode, flags(), std::nullopt, false);
            return;
        }
        if (isPress) target->enqueueTapEvent(HotKeyTapEventType::keyDown, 0, flags(), std::nullopt, false);
    }
};

GlobalHotKey::GlobalHotKey(GlobalHotKeyTrigger trigger, HotKeyBehavior behavior, EdgeHandler onEvent)
    : trigger_(trigger), registrationIdentifier_(nextRegistrationIdentifier()) {
    GlobalHotKeyEventProcessor::Environment environment;
    if (!keys(trigger).isChord) {
        modifierListener_ = std::make_shared<ModifierListener>();
        environment.isKeyDown = [listener = std::weak_ptr<ModifierListener>(modifierListener_)](uint16_t keyCode) {
            auto held = listener.lock();
            auto monitor = held ? held->monitor.lock() : nullptr;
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
        if (error.kind() == Kind::grabRefused || error.kind() == Kind::unknownKey) {
            throw GlobalHotKeyError::registration(error.status());
        }
        throw GlobalHotKeyError::eventHandlerInstallation(error.status());
    }
}

void GlobalHotKey::installModifierListener() {
    try {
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
            key.x11Keycode = monitor_->keycode(modifierKeys[i].keyName);
            key.isDown = key.x11Keycode != 0 && monitor_->isKeyDown(key.x11Keycode);
        }
        modifierListener_->monitor = monitor_;
        modifierListener_->processor = processor_;
    }
    if (modifierListener_->x11Keycode(static_cast<uint16_t>(keys(trigger_).keyCode)) == 0) {
        throw GlobalHotKeyError::eventTapUnavailable();
    }
    processor_->setEventTap(modifierListener_);
}

void GlobalHotKey::invalidate() {
    if (isInvalidated_) return;
    isInvalidated_ = true;
    processor_->invalidate();
    keyGrab_.reset();
    if (modifierListener_) {
        std::lock_guard guard(modifierListener_->lock);
        modifierListener_->processor.reset();
    }
    monitor_.reset();
}

} // namespace velmora
