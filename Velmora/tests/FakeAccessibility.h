#pragma once

#include "platform/accessibility/Accessibility.h"
#include "platform/ui/Pasteboard.h"
#include "platform/unicode/UnicodeText.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmora::testing {

// The test program's own process and an editor's, as the fake system lists
// them.
inline constexpr int32_t ownPid = 4100;
inline constexpr int32_t editorPid = 5200;

inline platform::accessibility::RunningApplication editor() {
    return platform::accessibility::RunningApplication{editorPid, "/usr/bin/editor",
                                                       platform::foundation::Date{800000000.0}, "Editor"};
}

// A field of another application as a test scripts it. Its text is kept as
// a UTF-16 length and a selection, which is all the insertion rules look at.
class FakeElement final : public platform::accessibility::AccessibleElement {
public:
    using Result = platform::accessibility::AccessibilityResult;

    std::optional<int32_t> pid;
    std::optional<std::string> roleValue = "AXTextField";
    SubroleRead subroleValue{Result::noValue, std::nullopt};
    bool selectedTextSettable = true;
    bool selectedRangeSettable = true;
    bool valueSettable = true;
    std::optional<int64_t> count = 0;
    std::optional<std::string> text;
    std::optional<platform::accessibility::TextRange> selection = platform::accessibility::TextRange{0, 0};
    Result setResult = Result::success;
    // Whether a set replaces the selection in the count (a field that
    // ignores it keeps its count).
    bool acceptsText = true;
    // Whether accessibility sets pass without effect, while typing and
    // pasting still reach the field.
    bool ignoresAccessibilityEdits = false;
    std::vector<std::string> setTexts;

    std::optional<int32_t> processIdentifier() const override { return pid; }
    std::optional<std::string> role() const override { return roleValue; }
    SubroleRead subrole() const override { return subroleValue; }
    bool isSelectedTextSettable() const override { return selectedTextSettable; }
    bool isSelectedTextRangeSettable() const override { return selectedRangeSettable; }
    bool isValueSettable() const override { return valueSettable; }
    std::optional<std::string> value() const override { return text; }
    std::optional<int64_t> numberOfCharacters() const override { return count; }
    std::optional<platform::accessibility::TextRange> selectedTextRange() const override { return selection; }
    std::optional<std::string> stringForRange(platform::accessibility::TextRange) const override {
        return std::nullopt;
    }
    Result setSelectedText(std::string_view inserted) override {
        setTexts.emplace_back(inserted);
        if (setResult == Result::success && !ignoresAccessibilityEdits) receive(inserted);
        return setResult;
    }
    void setMessagingTimeout(double) override {}
    bool isEqual(const AccessibleElement& other) const override { return &other == this; }

    // A terminal's screen shows `pasted` at its cursor, whatever is
    // selected.
    void echo(std::string_view pasted) {
        if (count) *count += static_cast<int64_t>(platform::unicode::utf16Length(pasted));
    }

    // The field takes `inserted` in place of its selection.
    void receive(std::string_view inserted) {
        if (!acceptsText || !count) return;
        int64_t selected = selection ? selection->length : 0;
        *count = *count - selected + static_cast<int64_t>(platform::unicode::utf16Length(inserted));
        selection = platform::accessibility::TextRange{0, 0};
    }
};

class FakeAccessibility final : public platform::accessibility::Accessibility {
public:
    bool trusted = true;
    std::optional<platform::accessibility::RunningApplication> frontmost;
    std::map<int32_t, platform::accessibility::RunningApplication> running;
    std::map<int32_t, std::shared_ptr<FakeElement>> focused;
    std::shared_ptr<FakeElement> systemWide;
    // Failed reads of an application's focus before the next one succeeds.
    int failingFocusReads = 0;
    // Called on the asking thread at every read of an application's focus,
    // before it is answered; a test may hold the read there.
    std::function<void()> beforeFocusRead;

    bool isProcessTrusted() const override { return trusted; }
    void setSystemWideMessagingTimeout(double) override {}
    std::shared_ptr<platform::accessibility::AccessibleElement> focusedElementOfApplication(int32_t pid) override {
        if (beforeFocusRead) beforeFocusRead();
        if (failingFocusReads > 0) {
            --failingFocusReads;
            return nullptr;
        }
        auto found = focused.find(pid);
        return found == focused.end() ? nullptr : found->second;
    }
    std::shared_ptr<platform::accessibility::AccessibleElement> systemWideFocusedElement() override {
        return systemWide;
    }
    // Questions for the frontmost application, which walk every
    // application's windows on a real desktop.
    int frontmostQuestions = 0;
    std::optional<platform::accessibility::RunningApplication> frontmostApplication() override {
        ++frontmostQuestions;
        return frontmost;
    }
    std::optional<platform::accessibility::RunningApplication> runningApplication(int32_t pid) override {
        auto found = running.find(pid);
        if (found == running.end()) return std::nullopt;
        return found->second;
    }
};

// A clipboard whose change count grows with every write, ours or a
// "foreign" one the test makes.
class FakePasteboard final : public platform::ui::Pasteboard {
public:
    int64_t count = 7;
    std::optional<std::string> content = std::string("what the user copied");
    // Writes that fail, counted from the next one.
    int failingWrites = 0;
    int writes = 0;

    int64_t changeCount() override { return count; }
    void clearContents() override {
        ++count;
        content.reset();
    }
    // Reads of the last write by others, when the test counts them.
    std::optional<int64_t> reads;

    bool setString(std::string_view text) override {
        ++writes;
        if (failingWrites > 0) {
            --failingWrites;
            return false;
        }
        ++count;
        content = std::string(text);
        if (reads) reads = 0;
        return true;
    }
    std::optional<std::string> string() override { return content; }
    std::optional<int64_t> readsOfLastWrite() override { return reads; }
    // The selection that a middle click pastes.
    std::optional<std::string> primary;
    bool setPrimarySelection(std::string_view text) override {
        primary = std::string(text);
        return true;
    }
    void foreignWrite(const std::string& text) {
        ++count;
        content = text;
    }
};

} // namespace velmora::testing
