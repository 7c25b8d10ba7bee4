#pragma once

#include "platform/accessibility/AccessibleElement.h"
#include "platform/accessibility/RunningApplication.h"

#include <memory>
#include <optional>

namespace platform::accessibility {

// The desktop's accessibility interface as a whole: whether this process may
// use it, the focused element of an application or of the whole desktop,
// and the applications that run.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    virtual bool isProcessTrusted() const = 0;
    // Bounds every later call of the process that has no timeout of its own.
    virtual void setSystemWideMessagingTimeout(double seconds) = 0;

    // The element that has the keyboard focus within the application, or
    // nothing when the call fails or gives no element.
    virtual std::shared_ptr<AccessibleElement> focusedElementOfApplication(int32_t processIdentifier) = 0;
    // The element that has the keyboard focus on the whole desktop.
    virtual std::shared_ptr<AccessibleElement> systemWideFocusedElement() = 0;

    // The application whose window is active, if any.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // The application that runs as this process, if any.
    virtual std::optional<RunningApplication> runningApplication(int32_t processIdentifier) = 0;
};

} // namespace platform::accessibility
