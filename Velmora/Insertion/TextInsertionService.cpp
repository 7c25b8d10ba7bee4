/*
 * Records which field, application and window a dictation is meant for, and later tells whether
 * they are still the ones in front. A capture goes from the focused element through inspection and
 * assessment to a log line, then adds the active window and the paste key to the snapshot. The
 * matching functions hold a freshly asked application or window against that snapshot. They share
 * no state but the dependencies, which the constructor completes before anything else uses them.
 * The static functions depend on their arguments alone, apart from questions to an element passed
 * in.
 */
#include "Velmora/Insertion/TextInsertionService.h"

#include "platform/log/SystemLog.h"
#include "platform/unicode/UnicodeText.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <thread>

namespace velmora {

using platform::accessibility::AccessibilityResult;
using platform::accessibility::AccessibleElement;
using platform::accessibility::RunningApplication;
using platform::accessibility::TextRange;

// Fills the gaps that later code calls without a test: `wait`, `yield` and `logInfo`.
// `accessibility` has no default and is dereferenced here, so it must be given; `activeWindow` and
// `ownWindowIsActive` may stay empty, because their callers test them.
TextInsertionService::TextInsertionService(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    if (!dependencies_.wait) {
        dependencies_.wait = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    }
    if (!dependencies_.yield) dependencies_.yield = [] {};
    if (!dependencies_.logInfo) {
        // The log object is moved into the function itself and so lives as long as the function
        // does.
        dependencies_.logInfo = [log = platform::log::SystemLog("com.velmora.app", "text-insertion")](
                                    const std::string& line) { log.log(platform::log::LogType::info, line); };
    }
    if (dependencies_.currentProcessIdentifier == 0) dependencies_.currentProcessIdentifier = getpid();
    // One bound for every accessibility call of the process, so that a hung
    // application cannot hold up a dictation for long.
    dependencies_.accessibility->setSystemWideMessagingTimeout(Constants::messagingTimeout);
}

// Asks at most twice, so a null result means that the second question found nothing either. The
// pause goes through `wait`, which may run the event loop, so other work of this thread can happen
// between the two questions.
TextInsertionService::Element TextInsertionService::focusedElementForProcessIdentifier(int32_t processIdentifier) {
    Element element = dependencies_.accessibility->focusedElementOfApplication(processIdentifier);
    if (!element) {
        // Right after a window change the application may not have settled
        // its focus yet; one short retry catches that.
        dependencies_.wait(Constants::focusRetryDelay);
        element = dependencies_.accessibility->focusedElementOfApplication(processIdentifier);
    }
    if (element) element->setMessagingTimeout(Constants::messagingTimeout);
    return element;
}

// The answer is not tied to an application: both callers compare the element's process identifier
// with the one they want before they keep it.
TextInsertionService::Element TextInsertionService::systemWideFocusedElement() {
    dependencies_.accessibility->setSystemWideMessagingTimeout(Constants::messagingTimeout);
    Element element = dependencies_.accessibility->systemWideFocusedElement();
    if (element) element->setMessagingTimeout(Constants::messagingTimeout);
    return element;
}

TextInsertionService::Element
TextInsertionService::focusedElementForTargetProcessIdentifier(int32_t processIdentifier) {
    // The system-wide focus stands in where the application itself names no element, but it counts
    // only when it belongs to the same process. Without that comparison a text could go into
    // another program's field.
    if (Element element = focusedElementForProcessIdentifier(processIdentifier)) return element;
    Element element = systemWideFocusedElement();
    if (element && element->processIdentifier() == processIdentifier) return element;
    return nullptr;
}

// For a null element the defaults stay, which assessField turns into unknown. The subrole's result
// is kept beside its value, because the assessment has to tell a field that has no subrole from
// one whose subrole could not be read.
TextFieldInspection TextInsertionService::inspectField(const Element& element) const {
    TextFieldInspection inspection;
    if (!element) return inspection;
    inspection.elementIsPresent = true;
    auto subrole = element->subrole();
    inspection.subroleResult = subrole.result;
    inspection.subrole = subrole.value;
    inspection.role = element->role();
    inspection.selectedTextIsSettable = element->isSelectedTextSettable();
    inspection.selectedTextRangeIsSettable = element->isSelectedTextRangeSettable();
    inspection.valueIsSettable = element->isValueSettable();
    return inspection;
}

// Doubt ends in unknown, not in editable. Example: an AXTextField with a settable value and the
// subrole result noValue is not secure and becomes editableNonSecure; the same field with a result
// such as invalidElement stays undetermined and becomes unknown.
DictationTargetFieldAssessment TextInsertionService::assessField(const TextFieldInspection& inspection) {
    if (!inspection.elementIsPresent) return DictationTargetFieldAssessment::unknown;
    enum class SecureStatus { secure, notSecure, undetermined };
    SecureStatus status = SecureStatus::undetermined;
    if (inspection.subroleResult == AccessibilityResult::success && inspection.subrole) {
        // A search in lower case, so `AXSecureTextField` matches through the part `secure`.
        bool secure = platform::unicode::lowercased(*inspection.subrole).find("secure") != std::string::npos;
        status = secure ? SecureStatus::secure : SecureStatus::notSecure;
    } else if (inspection.subroleResult == AccessibilityResult::noValue ||
               inspection.subroleResult == AccessibilityResult::attributeUnsupported) {
        // These two results are a definite answer that there is no subrole. Other errors, and a
        // success without a value, leave the status undetermined.
        status = SecureStatus::notSecure;
    }
    // Comes before the secure answer: a secure subrole without a role gives unknown.
    if (!inspection.role) return DictationTargetFieldAssessment::unknown;
    if (status == SecureStatus::secure) return DictationTargetFieldAssessment::secure;
    const std::string& role = *inspection.role;
    bool isTextRole = role == "AXTextArea" || role == "AXTextField" || role == "AXComboBox";
    bool selectionIsSettable = inspection.selectedTextIsSettable || inspection.selectedTextRangeIsSettable;
    // The two tests work together: a text role passes with a settable selection or a settable
    // value, while another role needs the settable selection, since a settable value alone does
    // not make it a text field.
    if (!isTextRole && !selectionIsSettable) return DictationTargetFieldAssessment::nonEditable;
    if (!selectionIsSettable && !inspection.valueIsSettable) return DictationTargetFieldAssessment::nonEditable;
    // A text area whose subrole cannot be read is still a plain text area;
    // a single-line field in that state could be a password field.
    if (status == SecureStatus::notSecure || role == "AXTextArea") {
        return DictationTargetFieldAssessment::editableNonSecure;
    }
    return DictationTargetFieldAssessment::unknown;
}

// There is no default label, so a compiler that checks switches can point out a new enumerator;
// `unknown` leaves the switch for the last return.
std::string TextInsertionService::assessmentWord(DictationTargetFieldAssessment assessment) {
    switch (assessment) {
    case DictationTargetFieldAssessment::editableNonSecure:
        return "editable-nonsecure";
    case DictationTargetFieldAssessment::secure:
        return "secure";
    case DictationTargetFieldAssessment::nonEditable:
        return "noneditable";
    case DictationTargetFieldAssessment::unknown:
        break;
    }
    return "unknown";
}

// Puts the capture's findings on one line of key=value pairs, with identifiers, roles and flags
// but none of the field's text. A present element without a subrole shows the numeric result, as
// in `none(error=N)`, which sets it apart from the plain `none` of a missing element.
std::string TextInsertionService::capturedTargetLogLine(const std::optional<RunningApplication>& application,
                                                        const TextFieldInspection& fieldInspection,
                                                        bool accessibilityIsTrusted,
                                                        DictationTargetFieldAssessment assessment) {
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    std::string app = application && application->bundleIdentifier ? *application->bundleIdentifier : "unknown";
    std::string subrole;
    if (fieldInspection.subrole) {
        subrole = *fieldInspection.subrole;
    } else if (fieldInspection.elementIsPresent) {
        subrole = "none(error=" + std::to_string(static_cast<int>(fieldInspection.subroleResult)) + ")";
    } else {
        subrole = "none";
    }
    return "Target captured app=" + app + " trusted=" + flag(accessibilityIsTrusted) +
           " element=" + flag(fieldInspection.elementIsPresent) + " role=" + fieldInspection.role.value_or("none") +
           " subrole=" + subrole + " selectedTextSettable=" + flag(fieldInspection.selectedTextIsSettable) +
           " selectedRangeSettable=" + flag(fieldInspection.selectedTextRangeIsSettable) +
           " valueSettable=" + flag(fieldInspection.valueIsSettable) + " assessment=" + assessmentWord(assessment);
}

void TextInsertionService::logCapturedTarget(const std::optional<RunningApplication>& application,
                                             const TextFieldInspection& fieldInspection, bool accessibilityIsTrusted,
                                             DictationTargetFieldAssessment assessment) {
    dependencies_.logInfo(capturedTargetLogLine(application, fieldInspection, accessibilityIsTrusted, assessment));
}

// The order of the branches matters: the empty application is ruled out before it is dereferenced,
// and our own process before the trust is looked at, so our own window is nonEditable even without
// accessibility permission. Elements are queried in the last branch alone; the others leave the
// inspection at its defaults.
TargetSnapshot TextInsertionService::captureTarget(const std::optional<RunningApplication>& frontmostApplication,
                                                   int32_t currentProcessIdentifier, bool accessibilityIsTrusted) {
    Element kept;
    TextFieldInspection inspection;
    DictationTargetFieldAssessment assessment = DictationTargetFieldAssessment::unknown;
    if (!frontmostApplication) {
        assessment = DictationTargetFieldAssessment::unknown;
    } else if (frontmostApplication->processIdentifier == currentProcessIdentifier) {
        // Our own window has the focus (the menu or the HUD): nothing of
        // ours is ever a dictation target.
        assessment = DictationTargetFieldAssessment::nonEditable;
    } else if (!accessibilityIsTrusted) {
        assessment = DictationTargetFieldAssessment::unknown;
    } else {
        int32_t processIdentifier = frontmostApplication->processIdentifier;
        Element candidate = focusedElementForProcessIdentifier(processIdentifier);
        if (!candidate) candidate = systemWideFocusedElement();
        // An element of another process is dropped, and the assessment then stays unknown.
        if (candidate && candidate->processIdentifier() == processIdentifier) kept = candidate;
        if (kept) {
            inspection = inspectField(kept);
            assessment = assessField(inspection);
        }
    }
    logCapturedTarget(frontmostApplication, inspection, accessibilityIsTrusted, assessment);

    TargetSnapshot snapshot;
    if (frontmostApplication) {
        snapshot.processIdentifier = frontmostApplication->processIdentifier;
        snapshot.bundleIdentifier = frontmostApplication->bundleIdentifier;
        // A process identifier can be reused after a program ends; the start values let
        // applicationMatches tell the new process from the old one.
        snapshot.processLaunchDate = frontmostApplication->launchDate;
        snapshot.processStartTicks = frontmostApplication->startTicks;
        snapshot.applicationName = frontmostApplication->localizedName;
    }
    if (kept) snapshot.focusedElement = kept;
    snapshot.originFieldAssessment = assessment;
    // The window tells, at the insertion, whether the focus is still where
    // it was also where accessibility shows nothing.
    if (frontmostApplication && frontmostApplication->processIdentifier != currentProcessIdentifier &&
        dependencies_.activeWindow) {
        const auto window = dependencies_.activeWindow();
        // A window that names no process compares unequal and is not recorded;
        // targetWindowIsActive then has nothing to hold against the snapshot.
        if (window && window->processIdentifier == frontmostApplication->processIdentifier) {
            snapshot.windowIdentifier = window->identifier;
            snapshot.windowClass = window->className;
        }
    }
    // Set for every snapshot: with neither a window class nor a role the key is controlV.
    snapshot.pasteKey = pasteKeyOf(snapshot.windowClass, inspection.role);
    return snapshot;
}

// The character count spares fetching the whole text; the text is the second choice and is counted
// in UTF-16 units, so one letter and one emoji outside the basic plane give 1 + 2 = 3. An
// unreadable selection gives the length 0, the same as a bare caret, and a negative length is
// raised to 0.
std::optional<TextMetrics> TextInsertionService::textMetrics(const AccessibleElement& element) {
    TextMetrics metrics;
    if (auto count = element.numberOfCharacters()) {
        metrics.characterCount = *count;
    } else if (auto value = element.value()) {
        metrics.characterCount = static_cast<int64_t>(platform::unicode::utf16Length(*value));
    } else {
        return std::nullopt;
    }
    if (auto range = element.selectedTextRange()) metrics.selectedLength = std::max<int64_t>(range->length, 0);
    return metrics;
}

// `element` must not be null. The four functions share its ownership, so it stays alive as long as
// one of them does.
FieldTextReads TextInsertionService::fieldTextReads(const Element& element) {
    element->setMessagingTimeout(Constants::messagingTimeout);
    FieldTextReads reads;
    reads.selectedRange = [element] { return element->selectedTextRange(); };
    reads.characterCount = [element] { return element->numberOfCharacters(); };
    reads.stringForRange = [element](TextRange range) { return element->stringForRange(range); };
    reads.stringValue = [element] { return element->value(); };
    return reads;
}

// What the snapshot recorded must agree, and a value the application lacks counts as a difference.
// Only the process identifier is required; other details missing from the snapshot are skipped.
bool TextInsertionService::applicationMatches(const std::optional<RunningApplication>& application,
                                              const TargetSnapshot& snapshot) {
    if (!application || !snapshot.processIdentifier) return false;
    if (application->processIdentifier != *snapshot.processIdentifier) return false;
    if (snapshot.bundleIdentifier && application->bundleIdentifier != snapshot.bundleIdentifier) return false;
    // The start ticks where known: a launch date read off the wall clock
    // moves with every step of that clock (time synchronisation during a
    // dictation), and the same field would no longer count as the target.
    if (snapshot.processStartTicks) return application->startTicks == snapshot.processStartTicks;
    if (snapshot.processLaunchDate && application->launchDate != snapshot.processLaunchDate) return false;
    return true;
}

// Where accessibility does not list this program, a bare entry with the process identifier stands
// in, so callers can still recognise our own process as the one in front.
std::optional<RunningApplication> TextInsertionService::applicationOfProcess(int32_t processIdentifier) {
    auto application = dependencies_.accessibility->runningApplication(processIdentifier);
    if (!application && processIdentifier == dependencies_.currentProcessIdentifier) {
        application = RunningApplication{processIdentifier, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    }
    return application;
}

std::optional<RunningApplication> TextInsertionService::frontmostApplication() {
    const auto window = dependencies_.activeWindow ? dependencies_.activeWindow() : std::nullopt;
    // A named process settles the question. If accessibility does not know it, the result is
    // empty, without going on to the answers below, which could name a different program.
    if (window && window->processIdentifier) return applicationOfProcess(*window->processIdentifier);
    // Checked only where the window system names no window: Qt learns that
    // its window lost the focus a moment after the window system.
    if (!window && dependencies_.ownWindowIsActive && dependencies_.ownWindowIsActive()) {
        return applicationOfProcess(dependencies_.currentProcessIdentifier);
    }
    // A window that does not name its process (a toolkit that leaves it out)
    // is not ours, which would name it: accessibility may know its program.
    return dependencies_.accessibility->frontmostApplication();
}

bool TextInsertionService::targetApplicationIsFrontmost(const TargetSnapshot& snapshot) {
    return applicationMatches(frontmostApplication(), snapshot);
}

// A snapshot without a window passes, so true alone does not prove that the focus is unchanged. If
// a window was recorded but none can be named now, the answer is false.
bool TextInsertionService::targetWindowIsActive(const TargetSnapshot& snapshot) {
    if (!snapshot.windowIdentifier) return true;
    const auto window = dependencies_.activeWindow ? dependencies_.activeWindow() : std::nullopt;
    return window && window->identifier == *snapshot.windowIdentifier;
}

// The window class goes before the role, so a class in the table decides even for a focused
// element with the role AXterminal. Example: `XTerm` is lowered to `xterm` and gives shiftInsert.
PasteKey TextInsertionService::pasteKeyOf(const std::optional<std::string>& windowClass,
                                          const std::optional<std::string>& role) {
    // Window classes, in lower case, of terminals that show nothing of
    // themselves to accessibility or whose key differs from their role's.
    struct Terminal {
        std::string_view windowClass;
        PasteKey key;
    };
    // The size must equal the number of rows: a missing row would leave an entry with an empty
    // class, which an empty window class would match.
    static constexpr std::array<Terminal, 14> terminals = {{
        {"xterm", PasteKey::shiftInsert},
        {"uxterm", PasteKey::shiftInsert},
        {"urxvt", PasteKey::shiftInsert},
        {"rxvt", PasteKey::shiftInsert},
        {"kitty", PasteKey::controlShiftV},
        {"alacritty", PasteKey::controlShiftV},
        {"konsole", PasteKey::controlShiftV},
        {"xfce4-terminal", PasteKey::controlShiftV},
        {"gnome-terminal", PasteKey::controlShiftV},
        {"gnome-terminal-server", PasteKey::controlShiftV},
        {"tilix", PasteKey::controlShiftV},
        {"terminator", PasteKey::controlShiftV},
        {"mate-terminal", PasteKey::controlShiftV},
        {"lxterminal", PasteKey::controlShiftV},
    }};
    if (windowClass) {
        const std::string lowered = platform::unicode::lowercased(*windowClass);
        for (const Terminal& terminal : terminals) {
            // The whole class has to match; a longer name that merely begins with one of these
            // goes on to the role.
            if (lowered == terminal.windowClass) return terminal.key;
        }
    }
    // The terminals that toolkits make (VTE's, Konsole's) say what they are.
    if (role == "AXterminal") return PasteKey::controlShiftV;
    return PasteKey::controlV;
}

// Example: `ls`, two line breaks, a tab, `pwd` and a line break become `ls pwd`. Ordinary spaces
// are kept as they are, also at the ends.
std::string TextInsertionService::terminalText(const std::string& text) {
    using platform::unicode::GeneralCategory;
    std::u32string line;
    bool inBreak = false;
    for (const char32_t scalar : platform::unicode::unicodeScalars(platform::unicode::repairedUtf8(text))) {
        // Line breaks, tabs, escapes and the C1 controls are all controls;
        // format characters (a joiner inside an emoji) stay.
        const GeneralCategory category = platform::unicode::generalCategory(scalar);
        if (category == GeneralCategory::control || category == GeneralCategory::lineSeparator ||
            category == GeneralCategory::paragraphSeparator) {
            inBreak = true;
            continue;
        }
        // The space is added when the next kept character arrives, not at the break. That makes
        // one space of a run of breaks and none of a break at the start or the end, and no second
        // one beside a space already there.
        if (inBreak && !line.empty() && line.back() != U' ' && scalar != U' ') line += U' ';
        inBreak = false;
        line += scalar;
    }
    return platform::unicode::fromScalars(line);
}

// Asks about the recorded process and not about the frontmost one, so a target in the background
// still matches, while one that has ended or whose identifier now belongs to a process with other
// start values does not.
bool TextInsertionService::targetApplicationStillMatches(const TargetSnapshot& snapshot) {
    if (!snapshot.processIdentifier) return false;
    return applicationMatches(dependencies_.accessibility->runningApplication(*snapshot.processIdentifier), snapshot);
}

} // namespace velmora
