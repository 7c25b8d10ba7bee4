/*
 * Both shortcut slots are kept registered by one reconciliation, which reads the preferences, the
 * granted permissions and what the other slot holds, asks the availability policy for candidates
 * and installs the first whose driver can be made. Each installation gets a higher generation
 * number that its event sink and observers carry, so a late report from a replaced driver is
 * recognised and dropped. Reports on the desktop's binding, a layout switch or a key grab are
 * stored per slot and laid over the name, availability and error text that reconciliation sets. A
 * user's change takes the same road and is undone when it throws; what still fails is deferred to
 * a single timed retry, which success cancels.
 */
#include "Velmora/App/AppModel.h"

#include "Velmora/App/AppModelSupport.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/HotKeys/GlobalHotKeyAvailabilityPolicy.h"
#include "Velmora/HotKeys/GlobalHotKeyError.h"
#include "Velmora/Localization/L10n.h"
#include "platform/foundation/UserDefaults.h"

// The two shortcut slots: which trigger each has installed, why it is not
// the preferred one, the user's changes and the bounded retries of a
// registration that failed.

namespace velmora {

using appmodel::describe;

namespace {

// A shortcut error as the journal tells it: in the session's language (its
// own text is German, a fixed account for no one's eyes), anything else as
// it tells itself.
std::string journalText(std::exception_ptr error, InterfaceLanguage language) {
    // An exception_ptr shows its type only when rethrown. It must not be null here, since
    // rethrowing a null one is undefined; the callers pass an exception they have just caught.
    try {
        std::rethrow_exception(error);
    } catch (const GlobalHotKeyError& hotKeyError) {
        return hotKeyError.localizedDescription(language);
    } catch (...) {
        return appmodel::describe(error);
    }
}

using platform::log::LogType;

// A fallback installed for one slot changes what the other must avoid; the
// passes settle that, and four always suffice for two slots.
constexpr int maximumReconciliationPasses = 4;

const std::vector<GlobalHotKeyTrigger>& fallbackOrder(HotKeySlot slot) {
    using T = GlobalHotKeyTrigger;
    // Built once and handed out by reference, so the lists stay valid for callers. Each list ends
    // with the shortcut the other begins with, so two slots falling back together reach for
    // different keys first.
    static const std::vector<T> toggle{T::optionSpace, T::controlOptionSpace, T::commandOptionSpace, T::controlSpace};
    static const std::vector<T> pushToTalk{T::controlSpace, T::controlOptionSpace, T::commandOptionSpace,
                                           T::optionSpace};
    return slot == HotKeySlot::toggle ? toggle : pushToTalk;
}

// The installed shortcut's name, kept for whoever reads the settings.
std::string activeHotKeyDisplayNameKey(HotKeySlot slot) {
    // The slot's raw value is part of the key, so changing that value would orphan the names
    // already stored.
    return std::string(rawValue(slot)) + "ActiveHotKeyDisplayName";
}

HotKeySlot otherSlot(HotKeySlot slot) {
    return slot == HotKeySlot::toggle ? HotKeySlot::pushToTalk : HotKeySlot::toggle;
}

bool isModifierOnly(GlobalHotKeyTrigger trigger) {
    return !keys(trigger).isChord;
}

bool isHotKeyError(std::exception_ptr error, GlobalHotKeyError::Kind kind) {
    // Null stands for no failure: reconciliation passes errors that stay unset when nothing was
    // tried or nothing failed, and rethrowing null would be undefined.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const GlobalHotKeyError& hotKeyError) {
        return hotKeyError.kind() == kind;
    } catch (...) {
        return false;
    }
}

std::string_view desktopBindingName(HotKeyDesktopBinding::State state) {
    switch (state) {
    case HotKeyDesktopBinding::State::bound:
        return "bound";
    case HotKeyDesktopBinding::State::unbound:
        return "unbound";
    case HotKeyDesktopBinding::State::refused:
        break;
    }
    // Reached for refused and, as the switch has no default, for a value outside the enumeration,
    // so the journal gets a word in either case.
    return "refused";
}

} // namespace

// Work behind an idle phase counts too: a recovery, or audio that still drains. setHotKeySelection
// turns changes away while this holds and the retry task waits, but the reconcile methods do not
// ask, so a new caller of theirs has to ask first.
bool AppModel::isBusy() const {
    switch (phase_) {
    case DictationPhase::arming:
    case DictationPhase::recording:
    case DictationPhase::captured:
    case DictationPhase::transcribing:
    case DictationPhase::transcribed:
    case DictationPhase::inserting:
        return true;
    default:
        return isRecoveryProcessing_ || isAudioDraining_ || recorderIsDraining();
    }
}

std::optional<GlobalHotKeyTrigger> AppModel::toggleHotKeySelection() const {
    // The trigger field keeps its last value while the slot is off, so the flag decides whether
    // that value means anything.
    if (!toggleHotKeyIsEnabled_) return std::nullopt;
    return toggleHotKeyTrigger_;
}

std::optional<GlobalHotKeyTrigger> AppModel::pushToTalkHotKeySelection() const {
    if (!pushToTalkHotKeyIsEnabled_) return std::nullopt;
    return pushToTalkHotKeyTrigger_;
}

bool AppModel::toggleHotKeyNeedsAccessibility() const {
    // Either permission is enough to watch bare modifiers, so both must be missing. With input
    // monitoring granted and accessibility not, the answer is false; for a chord it is false
    // whatever is granted.
    return toggleHotKeyIsEnabled_ && isModifierOnly(toggleHotKeyTrigger_) && !isAccessibilityTrusted_ &&
           !isInputMonitoringGranted_;
}

bool AppModel::pushToTalkHotKeyNeedsAccessibility() const {
    return pushToTalkHotKeyIsEnabled_ && isModifierOnly(pushToTalkHotKeyTrigger_) && !isAccessibilityTrusted_ &&
           !isInputMonitoringGranted_;
}

bool AppModel::selectedHotKeyNeedsAccessibility() const {
    return toggleHotKeyNeedsAccessibility() || pushToTalkHotKeyNeedsAccessibility();
}

std::set<HotKeySlot> AppModel::enabledHotKeySlots() const {
    std::set<HotKeySlot> enabled;
    if (toggleHotKeyIsEnabled_) enabled.insert(HotKeySlot::toggle);
    if (pushToTalkHotKeyIsEnabled_) enabled.insert(HotKeySlot::pushToTalk);
    return enabled;
}

// Reads what the drivers hold, not what the user prefers: a slot on a fallback appears with the
// fallback, a slot without a driver not at all. reconcileHotKeyRegistrations compares two of these
// maps to see whether a pass moved anything.
std::map<HotKeySlot, GlobalHotKeyTrigger> AppModel::activeHotKeyTriggers() const {
    std::map<HotKeySlot, GlobalHotKeyTrigger> triggers;
    for (const auto& [slot, driver] : hotKeys_) {
        if (driver) triggers[slot] = driver->trigger();
    }
    return triggers;
}

std::uint64_t AppModel::hotKeyGeneration(HotKeySlot slot) const {
    const auto found = hotKeyGenerations_.find(slot);
    // A slot without an entry is at 0, so its first installation gets 1.
    return found == hotKeyGenerations_.end() ? 0 : found->second;
}

std::shared_ptr<HotKeyDriver> AppModel::makeHotKey(GlobalHotKeyTrigger trigger, HotKeySlot slot,
                                                   std::uint64_t generation) {
    // The pipeline is the drivers' only way in; a driver made before it
    // would post edges that nobody reads.
    if (!hotKeyEventPipelineStarted_) startHotKeyEventPipeline();
    // Thrown before anything of the slot has changed, which installHotKey relies on to keep the
    // old driver.
    if (!environment_.makeHotKeyDriver) throw GlobalHotKeyError::eventHandlerInstallation(-1);
    const HotKeyBehavior behavior =
        slot == HotKeySlot::pushToTalk ? HotKeyBehavior::pushToTalk : HotKeyBehavior::toggle;
    // As a desktop that lists its shortcuts shows it.
    const std::string description =
        "Velmora: " + text(slot == HotKeySlot::pushToTalk ? "dashboard.hold" : "dashboard.toggle");
    // The sink is tied to the generation this driver will have, although installHotKey stores that
    // number only after this call has returned.
    return environment_.makeHotKeyDriver(trigger, behavior, description, hotKeyEventSink(slot, generation));
}

// Replaces the slot's driver or throws and leaves it as it was. From generation 3, the new driver
// is made with 4, then 4 is stored, and only then is the old driver invalidated; whatever still
// carries 3 no longer matches.
void AppModel::installHotKey(GlobalHotKeyTrigger trigger, HotKeySlot slot) {
    const std::uint64_t generation = hotKeyGeneration(slot) + 1;
    // A driver that cannot be made leaves the old one and its generation.
    std::shared_ptr<HotKeyDriver> driver = makeHotKey(trigger, slot, generation);
    std::shared_ptr<HotKeyDriver> old;
    if (const auto found = hotKeys_.find(slot); found != hotKeys_.end()) old = found->second;
    // The new generation is in place before the old driver goes, so edges
    // it had queued are dropped.
    hotKeyGenerations_[slot] = generation;
    if (old) old->invalidate();
    // Both entries describe the old driver. A key grab needs no erasing, because its entry holds
    // the generation it was reported for and stops counting by itself.
    desktopBindings_.erase(slot);
    layoutSwitchCollisions_.erase(slot);
    hotKeys_[slot] = driver;
    const std::string name = displayName(trigger, interfaceLanguage_);
    // The row starts out available and without an error. A fallback's reason is set by
    // reconcileHotKeyRegistration after this returns, so it must not be set before the
    // installation, which would wipe it.
    setHotKeyRuntimePresentation(slot, true, name);
    setHotKeyError(slot, std::nullopt);
    environment_.defaults->set(name, activeHotKeyDisplayNameKey(slot));
    RuntimeDiagnostics::hotKey().log(LogType::info, std::string(rawValue(slot)) +
                                                        " trigger installed: " + std::string(rawValue(trigger)));
    // The observers capture the slot, the generation and a poster by value, and get the model only
    // as an argument when the posted work runs. The driver may have been replaced by then, so the
    // apply methods compare generations first. They are registered after the driver and its
    // generation are stored, as an earlier report could be taken for a stranger's.
    driver->observeDesktopBinding([post = mainThreadPoster(), slot, generation](const HotKeyDesktopBinding& binding) {
        post([slot, generation, binding](AppModel& model) { model.applyDesktopBinding(slot, generation, binding); });
    });
    driver->observeLayoutSwitchCollision([post = mainThreadPoster(), slot, generation](bool collides) {
        post([slot, generation, collides](AppModel& model) {
            model.applyLayoutSwitchCollision(slot, generation, collides);
        });
    });
    driver->observeKeyGrabbedElsewhere([post = mainThreadPoster(), slot, generation](bool grabbed) {
        post([slot, generation, grabbed](AppModel& model) {
            model.applyKeyGrabbedElsewhere(slot, generation, grabbed);
        });
    });
}

void AppModel::applyLayoutSwitchCollision(HotKeySlot slot, std::uint64_t generation, bool collides) {
    if (hotKeyGeneration(slot) != generation || !hotKeys_.contains(slot)) return;
    // A report that repeats the known state ends here, without another journal line or notice.
    if (collides == layoutSwitchCollisions_.contains(slot)) return;
    // Taken before the change, so that the last line can tell whether the status line was showing
    // the shortcuts' text and may follow, or shows something else that has to stay.
    const std::string shownBefore = hotKeyStatusText();
    if (collides) {
        layoutSwitchCollisions_.insert(slot);
        presentLayoutSwitchCollision(slot);
    } else {
        // Removal searches for the text that was added, so the notice is built again from the same
        // template and the same driver's trigger.
        const std::string notice = layoutSwitchNotice(slot);
        layoutSwitchCollisions_.erase(slot);
        removeHotKeyNotice(slot, notice);
    }
    RuntimeDiagnostics::hotKey().log(LogType::info, std::string(rawValue(slot)) +
                                                        (collides ? " key also switches the keyboard layout"
                                                                  : " key no longer switches the keyboard layout"));
    if (!isBusy() && statusDetail() == shownBefore) setStatusDetail(hotKeyStatusText());
}

std::string AppModel::layoutSwitchNotice(HotKeySlot slot) const {
    const auto driver = hotKeys_.find(slot);
    // Without a driver there is no key to name; the empty text makes adding or removing the notice
    // do nothing.
    if (driver == hotKeys_.end() || !driver->second) return {};
    return L10n::string("hotkey.layout_switch", interfaceLanguage_,
                        {title(driver->second->trigger(), interfaceLanguage_)});
}

void AppModel::presentLayoutSwitchCollision(HotKeySlot slot) {
    if (!layoutSwitchCollisions_.contains(slot)) return;
    addHotKeyNotice(slot, layoutSwitchNotice(slot));
}

// A notice goes after whatever else the slot's row says (a fallback's
// reason): both hold.
void AppModel::addHotKeyNotice(HotKeySlot slot, const std::string& notice) {
    if (notice.empty()) return;
    const OptionalText& error = slot == HotKeySlot::toggle ? toggleHotKeyError_ : pushToTalkHotKeyError_;
    // The presenters run after a reconciliation as well as on a report, so the same notice can
    // arrive twice; it is shown once.
    if (error && error->find(notice) != std::string::npos) return;
    // The reference points at the field the setter is about to write. The joined text is a
    // finished value of its own before the call, so nothing is read while it is overwritten. "A"
    // with the notice "B" becomes "A B".
    setHotKeyError(slot, error && !error->empty() ? *error + " " + notice : notice);
}

void AppModel::removeHotKeyNotice(HotKeySlot slot, const std::string& notice) {
    // A copy, unlike in addHotKeyNotice, because the text is edited in place before it goes back
    // through the setter.
    OptionalText error = slot == HotKeySlot::toggle ? toggleHotKeyError_ : pushToTalkHotKeyError_;
    if (!error || notice.empty()) return;
    if (const size_t at = error->find(notice); at != std::string::npos) {
        // With the separator before it, when it followed another text.
        const size_t from = at > 0 && (*error)[at - 1] == ' ' ? at - 1 : at;
        // With "A B" and the notice "B", the notice is found at 2 and the cut starts at 1; 2 + 1 -
        // 1 = 2 characters go, which leaves "A".
        error->erase(from, at + notice.size() - from);
    }
    // An empty text becomes no error at all, so a slot whose only text was the notice shows none.
    if (error->empty()) error.reset();
    setHotKeyError(slot, std::move(error));
}

bool AppModel::keyIsGrabbedElsewhere(HotKeySlot slot) const {
    const auto grabbed = keysGrabbedElsewhere_.find(slot);
    // An entry counts only for the driver it was reported for: one stored at generation 3 means
    // nothing once the slot is at 4, even before it is erased or overwritten.
    return grabbed != keysGrabbedElsewhere_.end() && grabbed->second == hotKeyGeneration(slot) &&
           hotKeys_.contains(slot);
}

std::string AppModel::keyGrabbedElsewhereNotice(HotKeySlot slot) const {
    const auto driver = hotKeys_.find(slot);
    if (driver == hotKeys_.end() || !driver->second) return {};
    return L10n::string("hotkey.taken_elsewhere", interfaceLanguage_,
                        {title(driver->second->trigger(), interfaceLanguage_)});
}

void AppModel::applyKeyGrabbedElsewhere(HotKeySlot slot, std::uint64_t generation, bool grabbed) {
    if (hotKeyGeneration(slot) != generation || !hotKeys_.contains(slot)) return;
    // Compares with the current driver's state, so an entry left by an earlier driver does not
    // hide a new grab.
    if (grabbed == keyIsGrabbedElsewhere(slot)) return;
    const std::string shownBefore = hotKeyStatusText();
    if (grabbed) {
        // Stored before presenting, since presentKeyGrabbedElsewhere does nothing unless the entry
        // is there.
        keysGrabbedElsewhere_[slot] = generation;
        presentKeyGrabbedElsewhere(slot);
    } else {
        keysGrabbedElsewhere_.erase(slot);
        removeHotKeyNotice(slot, keyGrabbedElsewhereNotice(slot));
        // Undoes the unavailable state that presentKeyGrabbedElsewhere had set; removing the
        // notice alone would leave the slot marked as not working.
        setHotKeyRuntimePresentation(slot, true, localizedActiveHotKeyDisplayName(slot));
    }
    RuntimeDiagnostics::hotKey().log(
        LogType::info, std::string(rawValue(slot)) +
                           (grabbed ? " key grabbed by another program" : " key no longer grabbed by another program"));
    if (!isBusy() && statusDetail() == shownBefore) setStatusDetail(hotKeyStatusText());
}

// While another program takes every press of the key, the shortcut works
// in name only: it counts as unavailable.
void AppModel::presentKeyGrabbedElsewhere(HotKeySlot slot) {
    if (!keyIsGrabbedElsewhere(slot)) return;
    setHotKeyRuntimePresentation(slot, false, localizedActiveHotKeyDisplayName(slot));
    addHotKeyNotice(slot, keyGrabbedElsewhereNotice(slot));
}

void AppModel::applyDesktopBinding(HotKeySlot slot, std::uint64_t generation, const HotKeyDesktopBinding& binding) {
    // The answer for a driver that has since been replaced or removed.
    if (hotKeyGeneration(slot) != generation || !hotKeys_.contains(slot)) return;
    const std::string shownBefore = hotKeyStatusText();
    // Kept as well as shown: reconciliation rewrites the slot's row and then calls
    // presentDesktopBinding again, which reads the answer from here.
    desktopBindings_[slot] = binding;
    presentDesktopBinding(slot);
    RuntimeDiagnostics::hotKey().log(LogType::info, std::string(rawValue(slot)) + " desktop binding " +
                                                        std::string(desktopBindingName(binding.state)) + " " +
                                                        binding.triggerDescription);
    // The status line follows when it showed the shortcuts' text.
    if (!isBusy() && statusDetail() == shownBefore) setStatusDetail(hotKeyStatusText());
}

void AppModel::presentDesktopBinding(HotKeySlot slot) {
    const auto binding = desktopBindings_.find(slot);
    const auto driver = hotKeys_.find(slot);
    // Until the desktop has answered for this driver there is no entry, and what reconciliation
    // has shown stands.
    if (binding == desktopBindings_.end() || driver == hotKeys_.end() || !driver->second) return;
    const GlobalHotKeyTrigger installed = driver->second->trigger();
    const std::string installedName = displayName(installed, interfaceLanguage_);
    switch (binding->second.state) {
    case HotKeyDesktopBinding::State::bound:
        setHotKeyRuntimePresentation(slot, true, installedName);
        // The desktop may have given the shortcut another key than the one asked for. It works all
        // the same, so the slot stays available and only the text names the key in use.
        if (!binding->second.binds(installed)) {
            setHotKeyError(slot, L10n::string("hotkey.desktop.other_key", interfaceLanguage_,
                                              {binding->second.triggerDescription}));
        }
        return;
    case HotKeyDesktopBinding::State::unbound:
        setHotKeyRuntimePresentation(slot, false, installedName);
        setHotKeyError(
            slot, L10n::string("hotkey.desktop.unbound", interfaceLanguage_, {title(installed, interfaceLanguage_)}));
        return;
    case HotKeyDesktopBinding::State::refused:
        setHotKeyRuntimePresentation(slot, false, installedName);
        setHotKeyError(
            slot, L10n::string("hotkey.desktop.refused", interfaceLanguage_, {title(installed, interfaceLanguage_)}));
        return;
    }
}

// Writes the names again in the current interface language without touching drivers or
// availability. An installed trigger goes before the preferred one, so a slot on a fallback is
// named after the fallback.
void AppModel::relabelHotKeys() {
    for (const HotKeySlot slot : {HotKeySlot::toggle, HotKeySlot::pushToTalk}) {
        const bool enabled = slot == HotKeySlot::toggle ? toggleHotKeyIsEnabled_ : pushToTalkHotKeyIsEnabled_;
        const auto driver = hotKeys_.find(slot);
        const bool installed = driver != hotKeys_.end() && driver->second;
        const GlobalHotKeyTrigger trigger = installed                    ? driver->second->trigger()
                                            : slot == HotKeySlot::toggle ? toggleHotKeyTrigger_
                                                                         : pushToTalkHotKeyTrigger_;
        const std::string name = enabled ? displayName(trigger, interfaceLanguage_) : text("common.off");
        if (slot == HotKeySlot::toggle) {
            setToggleHotKeyActiveDisplayName(name);
        } else {
            setPushToTalkHotKeyActiveDisplayName(name);
        }
        // Only the name of a trigger that is really installed is stored; a preference without a
        // driver leaves the stored name alone.
        if (installed) environment_.defaults->set(name, activeHotKeyDisplayNameKey(slot));
    }
}

void AppModel::setHotKeyRuntimePresentation(HotKeySlot slot, bool isAvailable, std::string name) {
    if (slot == HotKeySlot::toggle) {
        setToggleHotKeyIsAvailable(isAvailable);
        setToggleHotKeyActiveDisplayName(std::move(name));
    } else {
        setPushToTalkHotKeyIsAvailable(isAvailable);
        setPushToTalkHotKeyActiveDisplayName(std::move(name));
    }
}

void AppModel::setHotKeyError(HotKeySlot slot, OptionalText error) {
    if (slot == HotKeySlot::toggle) {
        setToggleHotKeyError(std::move(error));
    } else {
        setPushToTalkHotKeyError(std::move(error));
    }
}

std::string AppModel::localizedHotKeyError(std::exception_ptr error) const {
    try {
        std::rethrow_exception(error);
    } catch (const GlobalHotKeyError& hotKeyError) {
        return hotKeyError.localizedDescription(interfaceLanguage_);
    } catch (...) {
        // A foreign error reaches the user as one general sentence; its own words go to the
        // journal through journalText.
        return text("hotkey.error.handler");
    }
}

// Brings one slot in line with its preference and returns with it off, on the preferred trigger or
// on another one. It throws when the slot ends without a driver or when a forced reinstallation
// fails. The preference itself is not changed here.
void AppModel::reconcileHotKeyRegistration(HotKeySlot slot, bool forceReinstall) {
    const bool enabled = slot == HotKeySlot::toggle ? toggleHotKeyIsEnabled_ : pushToTalkHotKeyIsEnabled_;
    if (!enabled) {
        if (const auto found = hotKeys_.find(slot); found != hotKeys_.end()) {
            std::shared_ptr<HotKeyDriver> driver = std::move(found->second);
            hotKeys_.erase(found);
            // Raised before the driver is invalidated, so edges it has already queued carry a
            // number that no longer matches.
            ++hotKeyGenerations_[slot];
            if (driver) driver->invalidate();
        }
        desktopBindings_.erase(slot);
        layoutSwitchCollisions_.erase(slot);
        setHotKeyRuntimePresentation(slot, false, text("common.off"));
        setHotKeyError(slot, std::nullopt);
        return;
    }

    const GlobalHotKeyTrigger preferred = slot == HotKeySlot::toggle ? toggleHotKeyTrigger_ : pushToTalkHotKeyTrigger_;
    const bool monitoringGranted = isInputMonitoringGranted_ || isAccessibilityTrusted_;

    std::set<GlobalHotKeyTrigger> excluded;
    const HotKeySlot other = otherSlot(slot);
    const bool otherEnabled = other == HotKeySlot::toggle ? toggleHotKeyIsEnabled_ : pushToTalkHotKeyIsEnabled_;
    // A slot that is off reserves nothing, so its trigger is free for this one.
    if (otherEnabled) {
        if (const auto found = hotKeys_.find(other); found != hotKeys_.end() && found->second) {
            excluded.insert(found->second->trigger());
        }
        const GlobalHotKeyTrigger otherPreferred =
            other == HotKeySlot::toggle ? toggleHotKeyTrigger_ : pushToTalkHotKeyTrigger_;
        // The other slot's preferred chord is held back even while that slot runs on a fallback.
        // If it prefers controlSpace but has optionSpace installed, both are excluded here, so it
        // can still return to controlSpace later. A modifier-only preference is not reserved.
        if (!isModifierOnly(otherPreferred)) excluded.insert(otherPreferred);
    }

    const auto candidates = GlobalHotKeyAvailabilityPolicy::installationCandidates(preferred, monitoringGranted,
                                                                                   fallbackOrder(slot), excluded);
    std::shared_ptr<HotKeyDriver> current;
    if (const auto found = hotKeys_.find(slot); found != hotKeys_.end()) current = found->second;

    std::optional<GlobalHotKeyTrigger> installed;
    std::exception_ptr lastError;
    std::exception_ptr preferredError;
    std::vector<std::string> failures;
    for (const GlobalHotKeyTrigger candidate : candidates) {
        // Candidates are tried in order, so those listed before the current trigger get their
        // chance first and a slot can leave a fallback. Once the current trigger's turn comes, its
        // driver stays untouched unless a reinstallation is forced.
        if (!forceReinstall && current && current->trigger() == candidate) {
            installed = candidate;
            break;
        }
        try {
            installHotKey(candidate, slot);
            installed = candidate;
            break;
        } catch (...) {
            lastError = std::current_exception();
            // Kept apart because later candidates overwrite lastError, while the fallback's
            // explanation needs to know why the preferred trigger failed.
            if (candidate == preferred) preferredError = lastError;
            failures.push_back(std::string(rawValue(slot)) + " candidate " + std::string(rawValue(candidate)) +
                               " failed: " + journalText(lastError, interfaceLanguage_));
            // Where no road reaches the keys, every other candidate fails
            // the same way.
            if (isHotKeyError(lastError, GlobalHotKeyError::Kind::desktopShortcutsUnavailable)) break;
        }
    }
    const bool noRoad = !installed && isHotKeyError(lastError, GlobalHotKeyError::Kind::desktopShortcutsUnavailable);
    // Told on success too, so the flag falls again once a shortcut can be installed.
    noteDesktopOffersNoShortcuts(noRoad);
    // A session without a road is a fact of the desktop, told once; the
    // retries then have nothing new to say.
    if (!noRoad) {
        for (const std::string& failure : failures) RuntimeDiagnostics::hotKey().log(LogType::error, failure);
    }

    if (!installed) {
        // Still the driver from before: installHotKey only replaces on success.
        if (current) {
            // Without force, a working driver outlives a round in which no candidate could be
            // installed, even if its trigger is not among the candidates.
            if (!forceReinstall) {
                installed = current->trigger();
            } else {
                // With an empty candidate list nothing was tried and there is no error to pass on,
                // so one is made.
                const std::exception_ptr error =
                    lastError ? lastError : std::make_exception_ptr(GlobalHotKeyError::noUsableShortcut());
                // The old driver is still in place, hence available, while the text tells that the
                // reinstallation failed. The throw keeps the slot in the caller's set of those
                // still to be forced.
                setHotKeyRuntimePresentation(slot, true, displayName(current->trigger(), interfaceLanguage_));
                setHotKeyError(slot, localizedHotKeyError(error));
                std::rethrow_exception(error);
            }
        } else {
            setHotKeyRuntimePresentation(slot, false, displayName(preferred, interfaceLanguage_));
            // A session where no road reaches the keys says so.
            setHotKeyError(slot, noRoad ? localizedHotKeyError(lastError) : text("hotkey.error.none"));
            if (noRoad) std::rethrow_exception(lastError);
            throw GlobalHotKeyError::noUsableShortcut();
        }
    }

    // The starting point for the row; the presenters below may take the availability back.
    setHotKeyRuntimePresentation(slot, true, displayName(*installed, interfaceLanguage_));
    if (*installed == preferred) {
        setHotKeyError(slot, std::nullopt);
        // The order matters: the desktop's answer can replace the error text, whereas the two
        // notices are appended to it. The grab comes last because it marks the slot unavailable,
        // which a bound answer would otherwise turn round.
        presentDesktopBinding(slot);
        presentLayoutSwitchCollision(slot);
        presentKeyGrabbedElsewhere(slot);
        return;
    }
    const bool permissionMissing = isModifierOnly(preferred) && !isInputMonitoringGranted_ && !isAccessibilityTrusted_;
    // Stays false when the preferred trigger was not tried, as its error is then null.
    const bool noPortalForm = isHotKeyError(preferredError, GlobalHotKeyError::Kind::modifierShortcutUnsupported);
    // A trigger the desktop cannot express is named first, since granting a permission would not
    // help there; a missing permission comes next, and the general reason covers the rest.
    const char* reason = noPortalForm        ? "hotkey.error.fallback_wayland"
                         : permissionMissing ? "hotkey.error.fallback_permission"
                                             : "hotkey.error.fallback";
    setHotKeyError(slot, L10n::string(reason, interfaceLanguage_,
                                      {title(preferred, interfaceLanguage_), title(*installed, interfaceLanguage_)}));
    presentDesktopBinding(slot);
    presentLayoutSwitchCollision(slot);
    presentKeyGrabbedElsewhere(slot);
    RuntimeDiagnostics::hotKey().log(LogType::defaultType,
                                     std::string(rawValue(slot)) +
                                         " preferred trigger unavailable; unique fallback installed");
}

void AppModel::noteDesktopOffersNoShortcuts(bool noRoad) {
    // Both slots report here in every pass, so only a change of state is written to the journal.
    if (noRoad == desktopOffersNoShortcuts_) return;
    setDesktopOffersNoShortcuts(noRoad);
    if (noRoad) {
        RuntimeDiagnostics::hotKey().log(LogType::defaultType,
                                         "No shortcut can be installed: " +
                                             L10n::string("hotkey.error.no_desktop_shortcuts", interfaceLanguage_));
    } else {
        RuntimeDiagnostics::hotKey().log(LogType::defaultType, "The desktop's shortcut service answers again");
    }
}

// Runs both slots until a pass leaves the installed triggers as they were, or the passes run out.
// An error of either slot is thrown after both have been tried, so a caller may meet an exception
// although one slot was installed.
void AppModel::reconcileHotKeyRegistrations(bool updateStatus, const std::set<HotKeySlot>& forceReinstalling) {
    // A slot leaves this copy only when its reconciliation returns. One that failed is forced
    // again in the next pass; one that succeeded is not torn down a second time.
    std::set<HotKeySlot> remaining = forceReinstalling;
    std::exception_ptr passError;
    bool converged = false;
    for (int pass = 0; pass < maximumReconciliationPasses && !converged; ++pass) {
        const auto before = activeHotKeyTriggers();
        std::exception_ptr toggleError;
        std::exception_ptr pushToTalkError;
        // Each slot has its own catch, so a failing toggle does not keep push-to-talk from being
        // tried.
        for (const HotKeySlot slot : {HotKeySlot::toggle, HotKeySlot::pushToTalk}) {
            try {
                reconcileHotKeyRegistration(slot, remaining.contains(slot));
                remaining.erase(slot);
            } catch (...) {
                (slot == HotKeySlot::toggle ? toggleError : pushToTalkError) = std::current_exception();
            }
        }
        // Overwritten in each pass, so an error that a later pass has mended is not reported. When
        // both slots fail, the toggle's error is the one passed on.
        passError = toggleError ? toggleError : pushToTalkError;
        // Starting with no drivers, a first pass that installs both changes the map, and a second
        // that finds both in place does not, so the loop ends after two. A failing pass that moves
        // nothing ends it as well.
        converged = activeHotKeyTriggers() == before;
    }

    // Set before anything is thrown, so the status line shows the state reached even when this
    // fails.
    if (updateStatus) setStatusDetail(hotKeyStatusText());
    if (passError) std::rethrow_exception(passError);
    if (!converged) {
        RuntimeDiagnostics::hotKey().log(LogType::error,
                                         "Dual hotkey registration did not converge within the bounded pass count");
        throw GlobalHotKeyError::noUsableShortcut();
    }
}

void AppModel::setHotKeySelection(std::optional<GlobalHotKeyTrigger> selection, HotKeySlot slot) {
    const bool enabled = slot == HotKeySlot::toggle ? toggleHotKeyIsEnabled_ : pushToTalkHotKeyIsEnabled_;
    const GlobalHotKeyTrigger preferred = slot == HotKeySlot::toggle ? toggleHotKeyTrigger_ : pushToTalkHotKeyTrigger_;
    // Off when already off, or the same trigger on an enabled slot, needs no work. Choosing the
    // old trigger again for a slot that is off goes on, because it switches the slot on.
    if ((!selection && !enabled) || (selection && enabled && *selection == preferred)) return;

    // Nothing has been changed up to here, so the choice is turned down, not queued: the user has
    // to make it again after the dictation.
    if (isBusy()) {
        setStatusDetail(text("status.trigger_change_after_current"));
        return;
    }

    if (!selection) {
        if (slot == HotKeySlot::toggle) {
            setToggleHotKeyIsEnabled(false);
        } else {
            setPushToTalkHotKeyIsEnabled(false);
        }
        ++hotKeyGenerations_[slot];
        if (const auto found = hotKeys_.find(slot); found != hotKeys_.end()) {
            std::shared_ptr<HotKeyDriver> driver = std::move(found->second);
            hotKeys_.erase(found);
            if (driver) driver->invalidate();
        }
        desktopBindings_.erase(slot);
        layoutSwitchCollisions_.erase(slot);
        setHotKeyRuntimePresentation(slot, false, text("common.off"));
        setHotKeyError(slot, std::nullopt);
        persistPreferredHotKeyTriggers();
        try {
            // The other slot may have been on a fallback because of this one; with this slot off,
            // its trigger is no longer excluded and the other can move.
            reconcileHotKeyRegistrations(true, {});
            completeHotKeyReconciliation();
        } catch (...) {
            deferredHotKeyReconciliation_.isPending = true;
            scheduleHotKeyReconciliationRetry();
        }
        // Replaces the status text that the reconciliation above has just set.
        setStatusDetail(idleHotKeyInstruction());
        return;
    }

    const HotKeySlot other = otherSlot(slot);
    const bool otherEnabled = other == HotKeySlot::toggle ? toggleHotKeyIsEnabled_ : pushToTalkHotKeyIsEnabled_;
    const GlobalHotKeyTrigger otherPreferred =
        other == HotKeySlot::toggle ? toggleHotKeyTrigger_ : pushToTalkHotKeyTrigger_;
    // Compares with the other slot's preference, not with what it has installed, and leaves this
    // slot's preference and driver alone.
    if (otherEnabled && otherPreferred == *selection) {
        const std::string duplicate = text("hotkey.error.duplicate");
        setHotKeyError(slot, duplicate);
        setStatusDetail(duplicate);
        return;
    }

    // Copied before the attempt so that the change, its undoing and a new deferral all work with
    // the same reinstallations that were still owed.
    const std::set<HotKeySlot> forced = deferredHotKeyReconciliation_.forcedReinstallations;
    const auto setPreference = [this, slot](GlobalHotKeyTrigger trigger, bool isEnabled) {
        if (slot == HotKeySlot::toggle) {
            setToggleHotKeyTrigger(trigger);
            setToggleHotKeyIsEnabled(isEnabled);
        } else {
            setPushToTalkHotKeyTrigger(trigger);
            setPushToTalkHotKeyIsEnabled(isEnabled);
        }
    };
    // The reconciliation reads the preference from the fields, so the new choice has to be in them
    // before it is known to work.
    setPreference(*selection, true);
    setHotKeyError(slot, std::nullopt);
    try {
        reconcileHotKeyRegistrations(true, forced);
        // Reached only when nothing was thrown, so a choice that failed is not stored. Ending on a
        // fallback counts as success: the preferred trigger is stored and the row explains the
        // fallback.
        persistPreferredHotKeyTriggers();
        completeHotKeyReconciliation();
        return;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Both values go back. A slot that was off with optionSpace, and for which controlSpace
        // failed, is off with optionSpace again. This also happens when the error came from the
        // other slot.
        setPreference(preferred, enabled);
        try {
            // The status line is left alone because the reason for the failure is written to it
            // below.
            reconcileHotKeyRegistrations(false, forced);
            completeHotKeyReconciliation();
        } catch (...) {
            deferredHotKeyReconciliation_.defer(forced);
            scheduleHotKeyReconciliationRetry();
        }
        const std::string reason = localizedHotKeyError(error);
        // Set after the old preference has been reconciled, as that clears or rewrites the slot's
        // error.
        setHotKeyError(slot, reason);
        setStatusDetail(L10n::string("status.trigger_change_failed", interfaceLanguage_,
                                     {reason, localizedActiveHotKeyDisplayName(slot)}));
        RuntimeDiagnostics::hotKey().log(LogType::error, std::string(rawValue(slot)) + " trigger change failed: " +
                                                             journalText(error, interfaceLanguage_));
    }
}

void AppModel::completeHotKeyReconciliation() {
    deferredHotKeyReconciliation_.attemptSucceeded();
    if (hotKeyReconciliationRetryTask_) {
        // A retry still asleep would otherwise reconcile once more; with the pointer reset, a
        // later failure can schedule a new one.
        hotKeyReconciliationRetryTask_->cancel();
        hotKeyReconciliationRetryTask_.reset();
    }
}

void AppModel::scheduleHotKeyReconciliationRetry() {
    // One retry waits at a time; a second failure meanwhile neither adds a task nor moves on to
    // the next delay.
    if (hotKeyReconciliationRetryTask_) return;
    // The delay comes in milliseconds and the task sleeps in seconds: 1500 becomes 1.5.
    const double seconds =
        static_cast<double>(deferredHotKeyReconciliation_.retryState.nextDelayMilliseconds()) / 1000.0;
    auto task = makeTask();
    hotKeyReconciliationRetryTask_ = task;
    task->sleep(seconds, [task](AppModel& model, bool cancelled) {
        if (cancelled) return;
        // The task gives up its place before anything below may schedule again, as the guard above
        // would take it for a retry still waiting. The comparison spares a newer task that has
        // taken the place since.
        if (model.hotKeyReconciliationRetryTask_ == task) model.hotKeyReconciliationRetryTask_.reset();
        if (!model.runtimeStarted_ || model.terminationRequested_) return;
        // While a dictation runs the registration waits; the retry only
        // moves on to its next step.
        if (model.isBusy()) return model.scheduleHotKeyReconciliationRetry();
        model.reconcilePendingHotKeyRegistration();
    });
}

void AppModel::reconcilePendingHotKeyRegistration() {
    // Takes over the reinstallations still owed; empty means nothing is pending and there is
    // nothing to try.
    const auto taken = deferredHotKeyReconciliation_.beginAttempt();
    if (!taken) return;
    try {
        reconcileHotKeyRegistrations(false, *taken);
        completeHotKeyReconciliation();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Puts back what beginAttempt took, so the next retry forces the same slots.
        deferredHotKeyReconciliation_.defer(*taken);
        scheduleHotKeyReconciliationRetry();
        // A desktop without a shortcut service was told once already.
        if (!desktopOffersNoShortcuts_) {
            RuntimeDiagnostics::hotKey().log(LogType::error, "Deferred registration reconciliation failed: " +
                                                                 journalText(error, interfaceLanguage_));
        }
    }
}

} // namespace velmora
