#pragma once

#include "platform/accessibility/Accessibility.h"

#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace platform::accessibility {

namespace helper {
class AccessibilityHelperClient;
}

struct AtspiAccessibilityConstants {
    // The library's own bound on each of its messages, until a caller sets
    // another.
    static constexpr double defaultMessagingTimeout = 0.8;
    // What a call may wait for a sign of life of the helper beyond its
    // messaging timeout: the helper tells of every answered message as a
    // walk goes on (at most every 50 ms), and the helper's start is paid by
    // the call that needs it. A walk that keeps getting answers goes on;
    // one that stops getting them ends at once after this bound.
    static constexpr double callAllowance = 1.0;
    static constexpr double callBound(double messagingTimeout) { return messagingTimeout + callAllowance; }
    // No call takes longer in all, however well its messages are answered:
    // the helper ends a walk itself after 8 s (found or not), so a call
    // that passes this is a helper gone wrong. A field after thousands of
    // elements in a toolkit without its own search takes a few seconds.
    static constexpr double callCeiling = 10.0;
    // After a helper was ended for overrunning, the calls of this long do
    // not wait for its successor's start: the burst of calls it overran in
    // (a press asks several) waits for one bound, not for one each.
    static constexpr double overrunBurstSeconds = 3.0;
    // The helper's program as installations name it, beside the
    // application's workers.
    static constexpr std::string_view helperProgramName = "VelmoraAccessibilityHelper";
};

// The desktop's accessibility through AT-SPI 2 on the session bus. Elements
// report the common role names: a single-line entry is "AXTextField", a
// multi-line one "AXTextArea", a password entry "AXTextField" with the
// subrole "AXSecureTextField"; other roles read "AX" followed by the AT-SPI
// role name. The frontmost application is the one with an active window.
// Texts are measured in UTF-16 units, whatever unit the toolkit counts in.
//
// The library's calls run in a helper program of this layer (its path
// given), started at the first call and again after one that stopped
// answering: a call returns within its messaging timeout plus
// `callAllowance` of the helper's last sign of life, and within
// `callCeiling` in all, also when the library never brings the call back,
// and then reads as failed. The helper asks nothing of this process, which
// waits for its answer: the process's own element, window or focus reads
// as none. Elements of a helper that was replaced read as
// failed too.
class AtspiAccessibility final : public Accessibility {
public:
    // The wall clock that launch dates are read off, CLOCK_REALTIME's time.
    using WallClock = std::function<timespec()>;
    // A helper program that is missing or does not start, like a missing
    // accessibility bus, makes every call report nothing and the process
    // untrusted.
    explicit AtspiAccessibility(std::filesystem::path helperProgram, WallClock wallClock = {});
    ~AtspiAccessibility() override;

    bool isProcessTrusted() const override;
    void setSystemWideMessagingTimeout(double seconds) override;
    std::shared_ptr<AccessibleElement> focusedElementOfApplication(int32_t processIdentifier) override;
    std::shared_ptr<AccessibleElement> systemWideFocusedElement() override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> runningApplication(int32_t processIdentifier) override;

    // The helper that runs now (none before the first call), for the tests
    // that make it stop answering.
    std::optional<pid_t> helperProcess() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    WallClock wallClock_;
};

} // namespace platform::accessibility
