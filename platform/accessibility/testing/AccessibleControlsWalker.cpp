// The walks of the test support's control finder (AccessibleControls.h),
// each in a process of its own, so that a library call that never comes
// back holds up only this process, which the test then ends:
//
//     accessible_controls_walker control PID ROLE NAME
//     accessible_controls_walker elements PID
//     accessible_controls_walker groups PID ROLE NAME
//     accessible_controls_walker press PID NAME BESIDES
//
// The answer goes to standard output as one message of the accessibility
// helper's protocol (AccessibleControlsAnswer.h says its fields); a walk
// that finds nothing writes an empty answer. Exits 2 on a malformed
// command line.

#include "platform/accessibility/AccessibilityHelperProtocol.h"
#include "platform/accessibility/AtspiTree.h"
#include "platform/accessibility/testing/AccessibleControlsAnswer.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::accessibility::testing {
namespace {

using atspi::GRef;
using helper::MessageWriter;

std::string textOf(gchar* text) {
    std::string copied = text ? text : "";
    g_free(text);
    return copied;
}

ControlOnScreen placeOf(AtspiAccessible* control) {
    ControlOnScreen place;
    place.showing = atspi::hasState(control, ATSPI_STATE_SHOWING);
    place.enabled = atspi::hasState(control, ATSPI_STATE_ENABLED);
    if (GRef<AtspiComponent> component{atspi_accessible_get_component_iface(control)}) {
        GError* error = nullptr;
        AtspiRect* extents = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
        if (!atspi::failed(error) && extents) {
            place.x = extents->x;
            place.y = extents->y;
            place.width = extents->width;
            place.height = extents->height;
        }
        if (extents) g_free(extents);
    }
    return place;
}

// The role and name of `element`, or nothing where the bus could not say.
std::optional<AccessibleNode> nodeOf(AtspiAccessible* element) {
    GError* error = nullptr;
    AccessibleNode node;
    node.role = textOf(atspi_accessible_get_role_name(element, &error));
    if (atspi::failed(error)) return std::nullopt;
    node.name = textOf(atspi_accessible_get_name(element, &error));
    if (atspi::failed(error)) return std::nullopt;
    return node;
}

// Walks what lies below `root` depth first, in the order a screen reader
// reads it, at most 20,000 elements; `visit` gets each element with its
// children and answers whether the walk goes into them.
void walkBelow(AtspiAccessible* root,
               const std::function<bool(AtspiAccessible*, const std::vector<GRef<AtspiAccessible>>&)>& visit) {
    // The children go on the stack last one first.
    std::vector<GRef<AtspiAccessible>> pending = atspi::childrenOf(root);
    std::reverse(pending.begin(), pending.end());
    for (int visited = 0; !pending.empty() && visited < 20000; ++visited) {
        GRef<AtspiAccessible> element = pending.back();
        pending.pop_back();
        auto children = atspi::childrenOf(element.get());
        if (!visit(element.get(), children)) continue;
        for (auto child = children.rbegin(); child != children.rend(); ++child) pending.push_back(*child);
    }
}

// The applications of the process `processIdentifier`, read fresh.
std::vector<GRef<AtspiAccessible>> applicationsOf(int32_t processIdentifier) {
    std::vector<GRef<AtspiAccessible>> found;
    for (auto& application : atspi::applications()) {
        if (atspi::processOf(application.get()) == processIdentifier) found.push_back(application);
    }
    return found;
}

std::optional<ControlOnScreen> findControl(int32_t processIdentifier, std::string_view role, std::string_view name) {
    for (auto& application : applicationsOf(processIdentifier)) {
        std::vector<GRef<AtspiAccessible>> pending = atspi::childrenOf(application.get());
        for (int visited = 0; !pending.empty() && visited < 20000; ++visited) {
            GRef<AtspiAccessible> element = pending.back();
            pending.pop_back();
            GError* error = nullptr;
            const std::string elementRole = textOf(atspi_accessible_get_role_name(element.get(), &error));
            if (atspi::failed(error)) continue;
            if (elementRole == role && textOf(atspi_accessible_get_name(element.get(), &error)) == name &&
                !atspi::failed(error)) {
                return placeOf(element.get());
            }
            for (auto& child : atspi::childrenOf(element.get())) pending.push_back(child);
        }
    }
    return std::nullopt;
}

std::vector<AccessibleNode> accessibleElements(int32_t processIdentifier) {
    std::vector<AccessibleNode> elements;
    for (auto& application : applicationsOf(processIdentifier)) {
        walkBelow(application.get(), [&](AtspiAccessible* element, const auto&) {
            auto node = nodeOf(element);
            if (!node) return false;
            elements.push_back(std::move(*node));
            return true;
        });
    }
    return elements;
}

std::vector<AccessibleGroup> groupsHolding(int32_t processIdentifier, std::string_view role, std::string_view name) {
    std::vector<AccessibleGroup> groups;
    const auto is = [&](const GRef<AtspiAccessible>& element) {
        const auto node = nodeOf(element.get());
        return node && node->role == role && node->name == name;
    };
    for (auto& application : applicationsOf(processIdentifier)) {
        walkBelow(application.get(), [&](AtspiAccessible* element, const std::vector<GRef<AtspiAccessible>>& children) {
            if (std::none_of(children.begin(), children.end(), is)) return true;
            AccessibleGroup group;
            group.place = placeOf(element);
            walkBelow(element, [&](AtspiAccessible* held, const auto&) {
                auto node = nodeOf(held);
                if (!node) return false;
                if (node->role == "label") {
                    group.labels.push_back(std::move(node->name));
                } else if (!node->name.empty()) {
                    group.controls.emplace_back(std::move(*node), placeOf(held));
                }
                return true;
            });
            groups.push_back(std::move(group));
            return false;
        });
    }
    return groups;
}

bool pressButtonBeside(int32_t processIdentifier, std::string_view name, std::string_view besides) {
    for (auto& application : applicationsOf(processIdentifier)) {
        for (auto& window : atspi::childrenOf(application.get())) {
            GRef<AtspiAccessible> button;
            bool holdsBesides = false;
            const auto visit = [&](AtspiAccessible* element, const auto&) {
                const auto node = nodeOf(element);
                if (!node) return false;
                holdsBesides = holdsBesides || node->name == besides;
                if (!button && node->name == name && node->role == "push button" &&
                    atspi::hasState(element, ATSPI_STATE_SHOWING)) {
                    button = GRef<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(element)));
                }
                return true;
            };
            walkBelow(window.get(), visit);
            if (!button || !holdsBesides) continue;
            if (GRef<AtspiAction> action{atspi_accessible_get_action_iface(button.get())}) {
                GError* error = nullptr;
                const bool pressed = atspi_action_do_action(action.get(), 0, &error);
                if (!atspi::failed(error) && pressed) return true;
            }
        }
    }
    return false;
}

std::optional<int32_t> processArgument(std::string_view text) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

bool writeAll(const std::string& bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (wrote <= 0) return false;
        written += static_cast<std::size_t>(wrote);
    }
    return true;
}

int walk(int count, char** arguments) {
    if (count < 3) return 2;
    const std::string_view walk = arguments[1];
    const auto process = processArgument(arguments[2]);
    if (!process) return 2;
    MessageWriter answer;
    if (walk == "elements" && count == 3) {
        writeElements(answer, accessibleElements(*process));
    } else if (walk == "control" && count == 5) {
        writeControl(answer, findControl(*process, arguments[3], arguments[4]));
    } else if (walk == "groups" && count == 5) {
        writeGroups(answer, groupsHolding(*process, arguments[3], arguments[4]));
    } else if (walk == "press" && count == 5) {
        answer.boolean(pressButtonBeside(*process, arguments[3], arguments[4]));
    } else {
        return 2;
    }
    return writeAll(answer.framed()) ? 0 : 1;
}

} // namespace
} // namespace platform::accessibility::testing

int main(int count, char** arguments) {
    const int status = platform::accessibility::testing::walk(count, arguments);
    // The library keeps its connections and objects to the end of the
    // process, which is now: nothing is left to let go.
    std::fflush(stdout);
    ::_exit(status);
}
