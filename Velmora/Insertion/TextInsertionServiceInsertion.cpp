/*
 * Delivers a dictated text to the target captured for it and reports how far that got. The text
 * goes to the clipboard first, so that later refusals can leave it there for a manual paste. Then
 * insert picks a road: an accessibility edit or a paste shortcut when the target is in front, an
 * edit of the captured field when it is not, and accessibility alone when the clipboard write
 * failed. The pasteboard's change count, read right after each own write, tells the later steps
 * whether somebody else has written since. Arrival is judged by comparing field lengths before and
 * after the edit.
 */
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Insertion/TextInsertionService.h"
#include "platform/unicode/UnicodeText.h"

#include <any>

namespace velmora {

namespace {

using platform::accessibility::AccessibleElement;

const char* const emptyText = "Leerer Text";
const char* const secureField = "Sichere Textfelder verwenden keine Zwischenablage";
const char* const pasteboardWriteFailed = "Die Zwischenablage konnte nicht beschrieben werden";
const char* const ownWindow = "Velmora war das erfasste Zielfenster";
const char* const fieldNotSafe = "Automatisches Einfügen ist für dieses Zielfeld nicht sicher";
const char* const applicationGone = "Die Ziel-App ist nicht mehr verfügbar";
const char* const notTrusted = "Bedienungshilfe ist noch nicht erlaubt";
const char* const originalFieldUnavailable = "Im ursprünglichen Textfeld war automatisches Einfügen nicht verfügbar";
const char* const originalFieldUnreachable = "Das ursprüngliche Textfeld ist nicht mehr erreichbar";
const char* const pasteboardChanged = "Die Zwischenablage wurde inzwischen geändert; der Text bleibt im Verlauf";
// Reported when the first of the two focus checks in pasteKeepingClipboard fails; the second one
// reports pasteUnavailable.
const char* const targetChanged = "Die Ziel-App hat sich vor dem Einfügen geändert";
const char* const pasteUnavailable = "Automatisches Einfügen war nicht verfügbar";
const char* const clipboardNotTaken = "Der Desktop hat den Text nicht aus der Zwischenablage eingefügt";

// The pointer form of any_cast yields null instead of throwing, so a target with nothing stored,
// or with another type stored, gives nullptr here.
std::shared_ptr<AccessibleElement> capturedElement(const TargetSnapshot& target) {
    if (auto element = std::any_cast<std::shared_ptr<AccessibleElement>>(&target.focusedElement)) return *element;
    return nullptr;
}

// Signed, so that it can be combined with the field counts, where a negative value is rejected. A
// character outside the Basic Multilingual Plane, such as most emoji, counts as 2.
int64_t utf16Length(const std::string& text) {
    return static_cast<int64_t>(platform::unicode::utf16Length(text));
}

// Whether the field now holds exactly what replacing its selection with
// `inserted` gives.
bool countShowsInsertion(const TextMetrics& before, const TextMetrics& now, const std::string& inserted) {
    // Works on lengths alone. With 10 characters of which 4 are selected, inserting 6 must leave
    // 10 - 4 + 6 = 12.
    int64_t insertedLength = utf16Length(inserted);
    // A negative number is no usable count, so it proves nothing and the insertion stays
    // unconfirmed.
    if (before.characterCount < 0 || before.selectedLength < 0 || now.characterCount < 0 || insertedLength < 0) {
        return false;
    }
    // A selection longer than the field is contradictory and would make the expected length
    // meaningless.
    if (before.characterCount < before.selectedLength) return false;
    return now.characterCount == before.characterCount - before.selectedLength + insertedLength;
}

} // namespace

// The clear comes before the write, so a false result does not promise that the previous contents
// are still there. Callers that track ownership must read changeCount after this call.
bool TextInsertionService::writePasteboard(const std::string& text) {
    dependencies_.pasteboard->clearContents();
    return dependencies_.pasteboard->setString(text);
}

// The count catches a write by someone else even if it put the same text there; the string
// confirms what is actually held.
bool TextInsertionService::pasteboardContains(const std::string& text, int64_t changeCount) {
    return dependencies_.pasteboard->changeCount() == changeCount && dependencies_.pasteboard->string() == text;
}

// True means the clipboard held the dictated text when last read. For dictated "hallo" delivered
// as " hallo", an unchanged count lets "hallo" be written back and then read again as proof.
bool TextInsertionService::restoreDictation(const std::string& dictatedText, const std::string& deliveredText,
                                            int64_t deliveryChangeCount) {
    // Whatever another writer put there since our own write is theirs.
    if (dependencies_.pasteboard->changeCount() != deliveryChangeCount) return false;
    // Nothing was adapted, so no write is needed and the change count stays as it is.
    if (deliveredText == dictatedText) return dependencies_.pasteboard->string() == dictatedText;
    if (!writePasteboard(dictatedText)) return false;
    return dependencies_.pasteboard->string() == dictatedText;
}

// Reads the field at the time of the call, so it has to run before the edit whose text it
// prepares. Without an adaptation or an adapter the text passes through unchanged.
std::string TextInsertionService::adaptedText(const std::string& text, const Element& element,
                                              const std::optional<InsertionAdaptation>& adaptation) {
    if (!adaptation || !dependencies_.adapter) return text;
    return dependencies_.adapter(text, fieldTextReads(element), *adaptation);
}

// Checks once before any wait, so a target already in front costs no delay and a limit of zero
// still gets one check. A limit of three steps allows three waits and four checks.
bool TextInsertionService::targetApplicationBecomesFrontmost(const TargetSnapshot& target) {
    bool isFrontmost = targetApplicationIsFrontmost(target);
    for (auto waited = std::chrono::milliseconds(0); !isFrontmost && waited < dependencies_.focusReturnLimit;
         waited += Constants::focusReturnStep) {
        dependencies_.wait(Constants::focusReturnStep);
        isFrontmost = targetApplicationIsFrontmost(target);
    }
    return isFrontmost;
}

// The order of the checks matters: the returns ahead of the clipboard write keep the text off the
// clipboard, while those after it may say that the text can be pasted by hand.
InsertionOutcome TextInsertionService::insert(const std::string& dictated, const TargetSnapshot& target,
                                              const std::optional<InsertionAdaptation>& adaptation) {
    if (!nonEmptyTranscript(dictated)) return InsertionOutcome::retainedOnly(emptyText);
    // Tested before writePasteboard, so that a dictation aimed at a secure field never reaches the
    // clipboard.
    if (target.originFieldAssessment == DictationTargetFieldAssessment::secure) {
        return InsertionOutcome::retainedOnly(secureField);
    }
    // A terminal program has its own paste key and shows no field; it gets
    // the text as one line, which it never runs by itself.
    const bool isTerminal = target.pasteKey != PasteKey::controlV;
    const std::string text = isTerminal ? terminalText(dictated) : dictated;
    // The terminal form is checked again, since the first check saw only the dictated text.
    if (!nonEmptyTranscript(text)) return InsertionOutcome::retainedOnly(emptyText);
    // Claims that the text is on the clipboard, so it may be used only once the write below has
    // succeeded.
    const auto copied = [&](const char* reason) { return InsertionOutcome::clipboardOnly(reason, target.pasteKey); };
    if (!writePasteboard(text)) return insertWithoutClipboard(text, target, adaptation);
    // Identifies this write; every later ownership check on the clipboard compares against it.
    int64_t dictatedChangeCount = dependencies_.pasteboard->changeCount();

    if (target.processIdentifier && *target.processIdentifier == dependencies_.currentProcessIdentifier) {
        return copied(ownWindow);
    }
    // A terminal is exempt, because its screen counts as no editable field and yet takes a paste.
    if (target.originFieldAssessment == DictationTargetFieldAssessment::nonEditable && !isTerminal) {
        return copied(fieldNotSafe);
    }
    if (!target.processIdentifier) return copied(applicationGone);
    if (!dependencies_.accessibility->isProcessTrusted()) return copied(notTrusted);
    // Known to be set from here on; pasteKeepingClipboard dereferences it again without a check of
    // its own.
    int32_t processIdentifier = *target.processIdentifier;

    bool isFrontmost = targetApplicationBecomesFrontmost(target);
    Element captured = capturedElement(target);

    if (isFrontmost) {
        // Looked up only after the target came to the front, since the focus is what a paste
        // shortcut would reach.
        Element focused = focusedElementForTargetProcessIdentifier(processIdentifier);
        if (!focused) {
            // A program that showed nothing of its focus at the press either
            // (no accessibility, or none for its windows) is reached by its
            // window alone.
            if (captured || !target.windowIdentifier || !targetWindowIsActive(target)) {
                return copied(originalFieldUnavailable);
            }
            return pasteKeepingClipboard(text, target, dictatedChangeCount, adaptation, PasteRoad::window);
        }
        // With a captured field the focus must still be that same one. Without one, the focused
        // field of the target process is accepted if it passes the assessment below.
        if (captured && !captured->isEqual(*focused)) return copied(originalFieldUnavailable);
        const TextFieldInspection inspection = inspectField(focused);
        const DictationTargetFieldAssessment assessment = assessField(inspection);
        if (assessment != DictationTargetFieldAssessment::editableNonSecure) {
            // A terminal shows its screen, which takes no edit but its paste.
            if (isTerminal && inspection.role == "AXterminal" && assessment != DictationTargetFieldAssessment::secure &&
                targetWindowIsActive(target)) {
                return pasteKeepingClipboard(text, target, dictatedChangeCount, adaptation, PasteRoad::terminal);
            }
            return copied(originalFieldUnavailable);
        }
        if (dependencies_.insertsThroughAccessibilityFirst) {
            switch (insertThroughAccessibility(text, focused, processIdentifier, adaptation)) {
            case AccessibilityInsertion::inserted:
                // The text is in the field either way; the two outcomes differ only in whether the
                // clipboard still holds it.
                return pasteboardContains(text, dictatedChangeCount) ? InsertionOutcome::axDirect()
                                                                     : InsertionOutcome::insertedClipboardChanged();
            case AccessibilityInsertion::uncertain:
                // The field changed, but not as the text would change it: a
                // paste on top could put it in twice.
                return copied(originalFieldUnavailable);
            // The field's metrics are as before, so falling through to the paste cannot double the
            // text.
            case AccessibilityInsertion::refused:
                break;
            }
        }
        return pasteKeepingClipboard(text, target, dictatedChangeCount, adaptation, PasteRoad::field);
    }

    // The target is not in front, so a shortcut would go to another program. Only a direct edit of
    // the captured field is left, and each failure below keeps the text on the clipboard.
    auto unreachable = copied(originalFieldUnreachable);
    if (!captured) return unreachable;
    captured->setMessagingTimeout(Constants::messagingTimeout);
    // Asked both before and after the settable query, because the application may change its
    // fields between two accessibility calls.
    auto stillTheField = [&] {
        return targetApplicationStillMatches(target) && captured->processIdentifier() == processIdentifier &&
               assessField(inspectField(captured)) == DictationTargetFieldAssessment::editableNonSecure;
    };
    if (target.originFieldAssessment != DictationTargetFieldAssessment::editableNonSecure) return unreachable;
    if (!stillTheField()) return unreachable;
    if (!captured->isSelectedTextSettable()) return unreachable;
    if (!stillTheField()) return unreachable;

    std::string adapted = adaptedText(text, captured, adaptation);
    // False also covers an edit that was accepted but not confirmed by the field's length.
    if (!setSelectedTextAndVerify(adapted, captured, processIdentifier)) return unreachable;
    return pasteboardContains(text, dictatedChangeCount) ? InsertionOutcome::axCapturedTarget()
                                                         : InsertionOutcome::insertedClipboardChanged();
}

// Relies on insert having ruled out empty texts and secure origins. It never answers
// clipboardOnly, as the text is not on the clipboard.
InsertionOutcome TextInsertionService::insertWithoutClipboard(const std::string& text, const TargetSnapshot& target,
                                                              const std::optional<InsertionAdaptation>& adaptation) {
    // Where the desktop refuses this program its clipboard (a Wayland
    // session without a keyboard seat), accessibility can still set the
    // field; whatever stops that leaves the text in the history alone.
    const auto kept = InsertionOutcome::retainedOnly(pasteboardWriteFailed);
    if (!target.processIdentifier || *target.processIdentifier == dependencies_.currentProcessIdentifier) return kept;
    if (target.originFieldAssessment == DictationTargetFieldAssessment::nonEditable) return kept;
    if (!dependencies_.accessibility->isProcessTrusted()) return kept;
    const int32_t processIdentifier = *target.processIdentifier;
    const Element captured = capturedElement(target);
    // Tests for null first, so it can be given the result of a focus lookup directly.
    auto editable = [&](const Element& element) {
        return element && element->processIdentifier() == processIdentifier &&
               assessField(inspectField(element)) == DictationTargetFieldAssessment::editableNonSecure;
    };
    Element field;
    if (targetApplicationBecomesFrontmost(target)) {
        Element focused = focusedElementForTargetProcessIdentifier(processIdentifier);
        // A focused field other than the captured one leaves the candidate empty, and the text is
        // then kept.
        if (editable(focused) && (!captured || captured->isEqual(*focused))) field = focused;
    } else if (captured && target.originFieldAssessment == DictationTargetFieldAssessment::editableNonSecure &&
               targetApplicationStillMatches(target)) {
        captured->setMessagingTimeout(Constants::messagingTimeout);
        if (editable(captured)) field = captured;
    }
    if (!field) return kept;
    // Refused and uncertain end alike here, because no paste can follow without a clipboard.
    if (insertThroughAccessibility(text, field, processIdentifier, adaptation) != AccessibilityInsertion::inserted) {
        return kept;
    }
    // The text arrived, but the clipboard does not hold it, which this outcome expresses.
    return InsertionOutcome::insertedClipboardChanged();
}

// Expects text to be on the clipboard under dictatedChangeCount and the target to have a process
// identifier. It checks focus and clipboard, swaps in the adapted text if there is one, sends the
// key, watches for the arrival and puts the dictated text back.
InsertionOutcome TextInsertionService::pasteKeepingClipboard(const std::string& text, const TargetSnapshot& target,
                                                             int64_t dictatedChangeCount,
                                                             const std::optional<InsertionAdaptation>& adaptation,
                                                             PasteRoad road) {
    Element captured = capturedElement(target);
    // Let pending event-loop work (a focus change the user just made) land
    // before the focus is read.
    dependencies_.yield();
    int32_t processIdentifier = *target.processIdentifier;
    const auto copied = [&](const char* reason) { return InsertionOutcome::clipboardOnly(reason, target.pasteKey); };

    // The window road is decided before the null test, since it has no element and would otherwise
    // always count as changed.
    auto hasChanged = [&](const Element& element) {
        if (!targetApplicationIsFrontmost(target)) return true;
        if (road == PasteRoad::window) return !targetWindowIsActive(target);
        if (!element) return true;
        if (element->processIdentifier() != processIdentifier) return true;
        const TextFieldInspection inspection = inspectField(element);
        if (road == PasteRoad::terminal) {
            if (inspection.role != "AXterminal" || assessField(inspection) == DictationTargetFieldAssessment::secure) {
                return true;
            }
            if (!targetWindowIsActive(target)) return true;
        } else if (assessField(inspection) != DictationTargetFieldAssessment::editableNonSecure) {
            return true;
        }
        // Without a captured element there is nothing to compare, and the checks above suffice.
        return captured && !captured->isEqual(*element);
    };
    // A window of which accessibility showed nothing is not asked again.
    auto lookUp = [&]() -> Element {
        return road == PasteRoad::window ? nullptr : focusedElementForTargetProcessIdentifier(processIdentifier);
    };

    Element first = lookUp();
    // Comes before the focus check, because the answer "copied" would be untrue once the clipboard
    // holds something else.
    if (dependencies_.pasteboard->changeCount() != dictatedChangeCount || dependencies_.pasteboard->string() != text) {
        return InsertionOutcome::retainedOnly(pasteboardChanged);
    }
    if (hasChanged(first)) return copied(targetChanged);
    // The focus is looked up afresh, so a move during the first inspection is noticed, and this
    // second element is the one measured and compared from here on.
    Element pasteElement = lookUp();
    if (hasChanged(pasteElement)) return copied(pasteUnavailable);
    if (!pasteboardContains(text, dictatedChangeCount)) return InsertionOutcome::retainedOnly(pasteboardChanged);

    // The baseline for pasteArrived; it has to be read before the key is sent.
    std::optional<TextMetrics> before = pasteElement ? textMetrics(*pasteElement) : std::nullopt;
    // A terminal pastes at its cursor and leaves its selection alone.
    if (before && road == PasteRoad::terminal) before->selectedLength = 0;
    std::string adapted = pasteElement ? adaptedText(text, pasteElement, adaptation) : text;

    // Follows the latest own write: the dictated text's count, or the adapted text's once that has
    // replaced it.
    int64_t pasteChangeCount = dictatedChangeCount;
    if (adapted != text) {
        if (!writePasteboard(adapted)) {
            // The failed attempt may itself have moved the count, so the current one is passed.
            // Only if the dictated text is back may the outcome call it copied.
            if (restoreDictation(text, adapted, dependencies_.pasteboard->changeCount())) {
                return copied(pasteUnavailable);
            }
            return InsertionOutcome::retainedOnly(pasteboardWriteFailed);
        }
        pasteChangeCount = dependencies_.pasteboard->changeCount();
    }

    // A field takes Ctrl+V whatever program shows it; a terminal's screen
    // takes its program's key.
    const PasteKey key = road == PasteRoad::field ? PasteKey::controlV : target.pasteKey;
    // Shift+Insert pastes the selection that a middle click pastes.
    if (key == PasteKey::shiftInsert) dependencies_.pasteboard->setPrimarySelection(adapted);
    // No key was sent, so the field is untouched. An adapted text must leave the clipboard before
    // the outcome can offer the dictated one.
    if (!dependencies_.postPasteShortcut || !dependencies_.postPasteShortcut(key)) {
        if (adapted == text) return copied(pasteUnavailable);
        if (restoreDictation(text, adapted, pasteChangeCount)) return copied(pasteUnavailable);
        return InsertionOutcome::retainedOnly(pasteboardChanged);
    }

    // Needs the same element and a baseline, so on the window road it always answers false.
    auto pasteArrived = [&] {
        if (!pasteElement || !before) return false;
        Element now = focusedElementForTargetProcessIdentifier(processIdentifier);
        if (!now || now->processIdentifier() != processIdentifier) return false;
        if (!now->isEqual(*pasteElement)) return false;
        std::optional<TextMetrics> after = textMetrics(*now);
        return after && countShowsInsertion(*before, *after, adapted);
    };
    // Shift+Insert reads the primary selection, whose reads nobody counts.
    const bool clipboardMustBeRead = dependencies_.pasteMustReadOurText && key != PasteKey::shiftInsert;
    auto ourTextWasRead = [&] {
        if (!clipboardMustBeRead) return true;
        // An absent count means that reads are not known here, and it must not turn a paste into a
        // failure.
        const std::optional<int64_t> reads = dependencies_.pasteboard->readsOfLastWrite();
        return !reads || *reads > 0;
    };
    // Nothing to read back in a window that shows nothing, and nothing to
    // wait for where the clipboard need not be read to count.
    const bool checks = road != PasteRoad::window || clipboardMustBeRead;
    for (auto wait : Constants::pasteCheckWaits) {
        if (!checks) break;
        // Waits before each look, since the other program handles the key in its own time.
        dependencies_.wait(wait);
        if (pasteArrived()) {
            // The length fits, yet nobody fetched our text, so the change is not credited to this
            // paste.
            if (!ourTextWasRead()) return InsertionOutcome::retainedOnly(clipboardNotTaken);
            return restoreDictation(text, adapted, pasteChangeCount) ? InsertionOutcome::pasteVerified()
                                                                     : InsertionOutcome::insertedClipboardChanged();
        }
        // A window offers no field to compare, so a read of the clipboard is the best sign there
        // is and ends the waiting.
        if (road == PasteRoad::window && ourTextWasRead()) break;
    }
    if (!ourTextWasRead()) return InsertionOutcome::retainedOnly(clipboardNotTaken);
    // A slow application may still read the adapted text from the
    // clipboard; give it time before the dictated text goes back.
    if (adapted != text) dependencies_.wait(Constants::unconfirmedAdaptedWait);
    // Reached without proof from the field, hence unverified even when the clipboard is restored.
    return restoreDictation(text, adapted, pasteChangeCount) ? InsertionOutcome::pasteUnverified()
                                                             : InsertionOutcome::retainedOnly(pasteboardChanged);
}

// Refused promises the caller that a paste may still follow; uncertain means the field's metrics
// differ from before or can no longer be read.
TextInsertionService::AccessibilityInsertion
TextInsertionService::insertThroughAccessibility(const std::string& text, const Element& element,
                                                 int32_t targetProcessIdentifier,
                                                 const std::optional<InsertionAdaptation>& adaptation) {
    if (!element->isSelectedTextSettable()) return AccessibilityInsertion::refused;
    const std::optional<TextMetrics> before = textMetrics(*element);
    // Without a baseline the edit could not be verified, so none is tried.
    if (!before) return AccessibilityInsertion::refused;
    if (setSelectedTextAndVerify(adaptedText(text, element, adaptation), element, targetProcessIdentifier)) {
        return AccessibilityInsertion::inserted;
    }
    // A field that ignored the edit is as it was, and a paste cannot double
    // the text.
    return textMetrics(*element) == before ? AccessibilityInsertion::refused : AccessibilityInsertion::uncertain;
}

// False does not mean that the field is unchanged: it covers a rejected call, a process mismatch
// and a length that never matched.
bool TextInsertionService::setSelectedTextAndVerify(const std::string& text, const Element& element,
                                                    int32_t targetProcessIdentifier) {
    std::optional<TextMetrics> before = textMetrics(*element);
    if (!before) return false;
    if (element->setSelectedText(text) != platform::accessibility::AccessibilityResult::success) return false;
    dependencies_.wait(Constants::accessibilityFirstCheckWait);
    // The second look, after a further wait, is for applications that apply the edit late;
    // unreadable metrics in the first round do not end the attempt.
    for (int check = 0; check < 2; ++check) {
        if (check == 1) dependencies_.wait(Constants::accessibilitySecondCheckWait);
        if (element->processIdentifier() != targetProcessIdentifier) return false;
        std::optional<TextMetrics> now = textMetrics(*element);
        if (now && countShowsInsertion(*before, *now, text)) return true;
    }
    return false;
}

} // namespace velmora
