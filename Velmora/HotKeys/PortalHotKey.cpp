/*
 * Binds a chord through the desktop's shortcut portal and feeds its activations to an event
 * processor as presses and releases. The constructor makes the processor first, then the portal
 * shortcut whose callbacks use it. The desktop's answers go into a binding state that those
 * callbacks share with this object under a lock, from where they reach the observer. Invalidation
 * stops the processor, clears the observer and then drops the shortcut.
 */
#include "Velmora/HotKeys/PortalHotKey.h"

#include "Velmora/HotKeys/GlobalHotKey.h"
#include "Velmora/HotKeys/GlobalHotKeyError.h"
#include "Velmora/HotKeys/GlobalHotKeyEventProcessor.h"
#include "platform/input/InputError.h"
#include "platform/input/KeyModifiers.h"
#include "platform/input/PortalGlobalShortcut.h"

namespace velmora {
namespace {

using Keys = GlobalHotKeyTriggerKeys;
using platform::input::PortalShortcutBinding;

HotKeyDesktopBinding desktopBinding(const PortalShortcutBinding& binding) {
    switch (binding.state) {
    case PortalShortcutBinding::State::bound:
        return {HotKeyDesktopBinding::State::bound, binding.triggerDescription};
    case PortalShortcutBinding::State::unbound:
        return {HotKeyDesktopBinding::State::unbound, {}};
    case PortalShortcutBinding::State::refused:
    // Observers see a failure as a refusal: in both cases no key is bound.
    case PortalShortcutBinding::State::failed:
        break;
    }
    return {HotKeyDesktopBinding::State::refused, {}};
}

} // namespace

std::optional<std::string> PortalHotKey::portalTrigger(GlobalHotKeyTrigger trigger) {
    const Keys stored = keys(trigger);
    if (!stored.isChord) return std::nullopt;
    unsigned modifiers = 0;
    if (stored.modifierMask & Keys::commandModifierMask) modifiers |= platform::input::superModifier;
    if (stored.modifierMask & Keys::optionModifierMask) modifiers |= platform::input::altModifier;
    if (stored.modifierMask & Keys::controlModifierMask) modifiers |= platform::input::controlModifier;
    return platform::input::PortalGlobalShortcut::trigger(modifiers, "space");
}

PortalHotKey::PortalHotKey(GlobalHotKeyTrigger trigger, HotKeyBehavior behavior, const std::string& description,
                           EdgeHandler onEvent)
    : trigger_(trigger), binding_(std::make_shared<BindingState>()) {
    const std::optional<std::string> preferred = portalTrigger(trigger);
    if (!preferred) throw GlobalHotKeyError::modifierShortcutUnsupported();
    processor_ = GlobalHotKeyEventProcessor::make(trigger, behavior, GlobalHotKey::nextRegistrationIdentifier(),
                                                  std::move(onEvent));
    // The callbacks capture no `this`, and hold the processor weakly: one that runs after the
    // processor is gone does nothing.
    auto onEdge = [weak = std::weak_ptr<GlobalHotKeyEventProcessor>(processor_)](bool activated) {
        if (auto processor = weak.lock()) {
            processor->enqueueCarbonEvent(activated ? GlobalHotKeyEdgeKind::pressed : GlobalHotKeyEdgeKind::released);
        }
    };
    auto onBinding = [state = binding_, weak = std::weak_ptr<GlobalHotKeyEventProcessor>(processor_)](
                         const PortalShortcutBinding& answer) {
        const HotKeyDesktopBinding binding = desktopBinding(answer);
        // A shortcut the desktop took back can no longer be released by it.
        if (binding.state != HotKeyDesktopBinding::State::bound) {
            // Without this release, a push-to-talk recording would go on after its key was lost.
            if (auto processor = weak.lock()) processor->enqueueCarbonEvent(GlobalHotKeyEdgeKind::released);
        }
        BindingHandler observer;
        {
            std::lock_guard guard(state->lock);
            state->latest = binding;
            // Copied out so that the observer runs without the lock; it may then call
            // observeBinding itself without a deadlock.
            observer = state->observer;
        }
        if (observer) observer(binding);
    };
    try {
        shortcut_ = std::make_unique<platform::input::PortalGlobalShortcut>(
            behavior == HotKeyBehavior::pushToTalk ? pushToTalkIdentifier : toggleIdentifier, description, *preferred,
            std::move(onEdge), std::move(onBinding));
    } catch (const platform::input::InputError& error) {
        // The destructor does not run when a constructor throws, so the processor is invalidated
        // here.
        processor_->invalidate();
        throw GlobalHotKeyError::eventHandlerInstallation(error.status());
    }
}

PortalHotKey::~PortalHotKey() {
    invalidate();
}

void PortalHotKey::observeBinding(BindingHandler onBinding) {
    std::optional<HotKeyDesktopBinding> known;
    {
        // Setting the observer and reading the latest answer under one lock leaves no gap: an
        // answer stored earlier is passed on below, a later one finds the observer.
        std::lock_guard guard(binding_->lock);
        binding_->observer = onBinding;
        known = binding_->latest;
    }
    if (known && onBinding) onBinding(*known);
}

void PortalHotKey::invalidate() {
    // The destructor calls this again after an explicit call, when the shortcut is already gone.
    if (isInvalidated_) return;
    isInvalidated_ = true;
    processor_->invalidate();
    {
        std::lock_guard guard(binding_->lock);
        binding_->observer = nullptr;
    }
    shortcut_.reset();
}

} // namespace velmora
