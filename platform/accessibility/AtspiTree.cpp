/*
 * Turns AT-SPI calls into values that are empty, zero or false when a call fails, with object
 * references held by GRef. A walk starts in applications(), which connects, clears the desktop's
 * cache and only then reads its children one by one.
 */
#include "platform/accessibility/AtspiTree.h"

#include <algorithm>

namespace platform::accessibility::atspi {

// Frees the error, so the caller's pointer must not be read afterwards.
bool failed(GError* error) {
    if (!error) return false;
    g_error_free(error);
    return true;
}

bool connected() {
    static const bool ready = [] {
        int result = atspi_init();
        // 1 means the library was already initialised. A failure is kept too: later calls do not
        // try again.
        return result == 0 || result == 1;
    }();
    return ready;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    GRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    // False can also mean that no state set came back.
    return states && atspi_state_set_contains(states.get(), state);
}

std::optional<int32_t> processOf(AtspiAccessible* accessible) {
    GError* error = nullptr;
    guint pid = atspi_accessible_get_process_id(accessible, &error);
    if (failed(error) || pid == 0) return std::nullopt;
    return static_cast<int32_t>(pid);
}

gint childCount(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(accessible, &error);
    if (failed(error)) return 0;
    return std::max(count, 0);
}

GRef<AtspiAccessible> childAt(AtspiAccessible* accessible, gint index) {
    GError* error = nullptr;
    GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(accessible, index, &error));
    if (failed(error)) return {};
    return child;
}

std::vector<GRef<AtspiAccessible>> childrenOf(AtspiAccessible* accessible) {
    std::vector<GRef<AtspiAccessible>> children;
    const gint count = childCount(accessible);
    for (gint index = 0; index < count; ++index) {
        // Missing children are skipped, so positions can shift: with three claimed and index 1
        // missing, index 2 lands at position 1.
        if (auto child = childAt(accessible, index)) children.push_back(std::move(child));
    }
    return children;
}

void readFresh(AtspiAccessible* accessible) {
    atspi_accessible_clear_cache(accessible);
}

std::vector<GRef<AtspiAccessible>> applications() {
    if (!connected()) return {};
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return {};
    readFresh(desktop.get());
    return childrenOf(desktop.get());
}

} // namespace platform::accessibility::atspi
