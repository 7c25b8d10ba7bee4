#pragma once

#include "Velmora/Domain/ApplicationWaitConstants.h"
#include "Velmora/Domain/DictationTargetFieldAssessment.h"
#include "Velmora/Domain/InsertionOutcome.h"
#include "Velmora/Domain/TargetSnapshot.h"
#include "Velmora/Insertion/InsertionAdaptation.h"
#include "Velmora/Insertion/TextFieldInspection.h"
#include "platform/accessibility/Accessibility.h"
#include "platform/ui/ActiveWindow.h"
#include "platform/ui/Pasteboard.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The application's gateway to the text fields of other applications: it
// captures the focused field when a recording starts, judges whether text
// may go there, and delivers the finished text by a synthetic paste or
// through accessibility, with the clipboard as the fallback. Programs that
// show nothing of their fields (terminals, programs without accessibility)
// are known by their window: where the window of the press still has the
// focus, they get the paste with the key they take. The capture and the
// frontmost application may be asked from any thread; the insertion runs
// on the thread whose waits serve the clipboard.
class TextInsertionService {
public:
    struct Constants {
        static constexpr double messagingTimeout = ApplicationWaitConstants::Accessibility::insertionMessagingSeconds;
        static constexpr std::chrono::milliseconds focusRetryDelay{8};
        static constexpr std::chrono::milliseconds pasteCheckWaits[3] = {
            std::chrono::milliseconds(40), std::chrono::milliseconds(80), std::chrono::milliseconds(140)};
        static constexpr std::chrono::milliseconds unconfirmedAdaptedWait{300};
        static constexpr std::chrono::milliseconds accessibilityFirstCheckWait{25};
        static constexpr std::chrono::milliseconds accessibilitySecondCheckWait{60};
        static constexpr std::chrono::milliseconds focusReturnStep{20};
    };

    // Everything the service talks to. Waits go through `wait`, which in the
    // application runs the event loop meanwhile, and `yield` lets pending
    // event-loop work run once.
    struct Dependencies {
        std::shared_ptr<platform::accessibility::Accessibility> accessibility;
        std::shared_ptr<platform::ui::Pasteboard> pasteboard;
        // Posts the paste keystroke into the focused window; true when it
        // was sent.
        std::function<bool(PasteKey key)> postPasteShortcut;
        // The window that has the keyboard focus, as the window system
        // tells it; nothing where it cannot tell (a Wayland session's own
        // windows). From any thread, never for long.
        std::function<std::optional<platform::ui::ActiveWindow>()> activeWindow;
        // Whether one of this program's own windows has the keyboard focus,
        // as known inside the program; from any thread.
        std::function<bool()> ownWindowIsActive;
        std::function<void(std::chrono::milliseconds)> wait;
        std::function<void()> yield;
        // Binds the insertion-context rules; may be empty.
        InsertionContextAdapter adapter;
        // Receives the capture's info line for the "text-insertion" log.
        std::function<void(const std::string&)> logInfo;
        int32_t currentProcessIdentifier = 0;
        // How long a target that is not frontmost is given to become so
        // again: where the recording panel held the keyboard focus (a
        // Wayland compositor gives it to every new window), the compositor
        // hands it back to the field a moment after the panel goes.
        std::chrono::milliseconds focusReturnLimit{0};
        // The focused field gets the text through accessibility first, and
        // the paste only when it refuses: where a program in the background
        // cannot be sure the desktop takes its clipboard (a Wayland
        // compositor takes a selection only from the focused client, or
        // only with a newer input serial than the one it holds).
        bool insertsThroughAccessibilityFirst = false;
        // A paste counts only once the field has read our text from the
        // clipboard: where the desktop may have kept an older clipboard, a
        // change without that read is that older text.
        bool pasteMustReadOurText = false;
    };

    // Missing waits, yield and log are filled with plain defaults (sleep, no-op,
    // the system journal) and the process identifier with this process's.
    explicit TextInsertionService(Dependencies dependencies);

    // Also records the window of `frontmostApplication` that has the focus.
    TargetSnapshot captureTarget(const std::optional<platform::accessibility::RunningApplication>& frontmostApplication,
                                 int32_t currentProcessIdentifier, bool accessibilityIsTrusted);

    // The application whose window has the keyboard focus: the process of
    // the window system's active window where it names one, this process
    // where it names no window and one of ours has the focus, else the
    // accessibility layer's answer.
    // No question goes to this process's own accessible objects while it
    // waits for the answer.
    std::optional<platform::accessibility::RunningApplication> frontmostApplication();

    // The clipboard the service writes; the controller also puts texts on it
    // directly.
    const std::shared_ptr<platform::ui::Pasteboard>& pasteboard() const { return dependencies_.pasteboard; }

    // Delivers `text` to the field of `target`; never fails.
    InsertionOutcome insert(const std::string& text, const TargetSnapshot& target,
                            const std::optional<InsertionAdaptation>& adaptation);

    // The rules of the capture, open so that they can be checked apart.
    static DictationTargetFieldAssessment assessField(const TextFieldInspection& inspection);
    static std::string assessmentWord(DictationTargetFieldAssessment assessment);
    static std::string
    capturedTargetLogLine(const std::optional<platform::accessibility::RunningApplication>& application,
                          const TextFieldInspection& fieldInspection, bool accessibilityIsTrusted,
                          DictationTargetFieldAssessment assessment);
    // A field's length from its character count, or else from its text.
    static std::optional<TextMetrics> textMetrics(const platform::accessibility::AccessibleElement& element);
    static bool applicationMatches(const std::optional<platform::accessibility::RunningApplication>& application,
                                   const TargetSnapshot& snapshot);
    // The key a program pastes with, by its window's class or, where that
    // says nothing, by the role of its focused element.
    static PasteKey pasteKeyOf(const std::optional<std::string>& windowClass, const std::optional<std::string>& role);
    // What a terminal gets of `text`: it runs a line at a line break, and
    // may run it also where the program in it asked for bracketed paste
    // only sometimes, so line breaks and other control characters become
    // single spaces, and none begins or ends the text.
    static std::string terminalText(const std::string& text);

private:
    using Element = std::shared_ptr<platform::accessibility::AccessibleElement>;

    Element focusedElementForProcessIdentifier(int32_t processIdentifier);
    Element systemWideFocusedElement();
    Element focusedElementForTargetProcessIdentifier(int32_t processIdentifier);
    TextFieldInspection inspectField(const Element& element) const;
    void logCapturedTarget(const std::optional<platform::accessibility::RunningApplication>& application,
                           const TextFieldInspection& fieldInspection, bool accessibilityIsTrusted,
                           DictationTargetFieldAssessment assessment);
    static FieldTextReads fieldTextReads(const Element& element);
    std::optional<platform::accessibility::RunningApplication> applicationOfProcess(int32_t processIdentifier);
    bool targetApplicationIsFrontmost(const TargetSnapshot& snapshot);
    // Frontmost now or within the focus return limit.
    bool targetApplicationBecomesFrontmost(const TargetSnapshot& snapshot);
    bool targetApplicationStillMatches(const TargetSnapshot& snapshot);
    // Whether the window of the press has the focus (or, where the window
    // system named none then, is not asked about).
    bool targetWindowIsActive(const TargetSnapshot& snapshot);

    // What the paste goes into: a field that accessibility reads, a
    // terminal it reads, or a window of which it shows nothing.
    enum class PasteRoad { field, terminal, window };
    InsertionOutcome pasteKeepingClipboard(const std::string& text, const TargetSnapshot& target,
                                           int64_t dictatedChangeCount,
                                           const std::optional<InsertionAdaptation>& adaptation, PasteRoad road);
    InsertionOutcome insertWithoutClipboard(const std::string& text, const TargetSnapshot& target,
                                            const std::optional<InsertionAdaptation>& adaptation);
    enum class AccessibilityInsertion { inserted, refused, uncertain };
    AccessibilityInsertion insertThroughAccessibility(const std::string& text, const Element& element,
                                                      int32_t targetProcessIdentifier,
                                                      const std::optional<InsertionAdaptation>& adaptation);
    bool setSelectedTextAndVerify(const std::string& text, const Element& element, int32_t targetProcessIdentifier);
    bool pasteboardContains(const std::string& text, int64_t changeCount);
    bool restoreDictation(const std::string& dictatedText, const std::string& deliveredText,
                          int64_t deliveryChangeCount);
    bool writePasteboard(const std::string& text);
    std::string adaptedText(const std::string& text, const Element& element,
                            const std::optional<InsertionAdaptation>& adaptation);

    Dependencies dependencies_;
};

} // namespace velmora
