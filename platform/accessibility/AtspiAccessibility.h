#pragma once

#include "platform/accessibility/Accessibility.h"

#include <time.h>

#include <functional>
#include <memory>

namespace platform::accessibility {

// The desktop's accessibility through AT-SPI 2 on the session bus. Elements
// report the common role names: a single-line entry is "AXTextField", a
// multi-line one "AXTextArea", a password entry "AXTextField" with the
// subrole "AXSecureTextField"; other roles read "AX" followed by the AT-SPI
// role name. The frontmost application is the one with an active window.
// Texts are measured in UTF-16 units, whatever unit the toolkit counts in.
class AtspiAccessibility final : public Accessibility {
public:
    // Connects lazily: a missing accessibility bus makes every call report
    // nothing and the process untrusted.
    AtspiAccessibility();
    // The wall clock that launch dates are read off, CLOCK_REALTIME's time.
    using WallClock = std::function<timespec()>;
    explicit AtspiAccessibility(WallClock wallClock);
    ~AtspiAccessibility() override;

    bool isProcessTrusted() const override;
    void setSystemWideMessagingTimeout(double seconds) override;
    std::shared_ptr<AccessibleElement> focusedElementOfApplication(int32_t processIdentifier) override;
    std::shared_ptr<AccessibleElement> systemWideFocusedElement() override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> runningApplication(int32_t processIdentifier) override;

private:
    WallClock wallClock_;
};

} // namespace platform::accessibility
