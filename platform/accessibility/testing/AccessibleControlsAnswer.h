#pragma once

// The answers of the control finder's walker (AccessibleControlsWalker.cpp)
// as it writes them and the test process reads them: fields of the
// accessibility helper's protocol. A place is its four integers and its two
// states; a list is its length, then its items.

#include "platform/accessibility/AccessibilityHelperProtocol.h"
#include "platform/accessibility/testing/AccessibleControls.h"

#include <optional>
#include <vector>

namespace platform::accessibility::testing {

void writeControl(helper::MessageWriter& answer, const std::optional<ControlOnScreen>& control);
void writeElements(helper::MessageWriter& answer, const std::vector<AccessibleNode>& elements);
void writeGroups(helper::MessageWriter& answer, const std::vector<AccessibleGroup>& groups);

// Each reads what its writer wrote; nothing when the answer is malformed.
std::optional<std::optional<ControlOnScreen>> readControl(helper::MessageReader& answer);
std::optional<std::vector<AccessibleNode>> readElements(helper::MessageReader& answer);
std::optional<std::vector<AccessibleGroup>> readGroups(helper::MessageReader& answer);

} // namespace platform::accessibility::testing
