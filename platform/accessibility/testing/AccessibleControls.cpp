#include "platform/accessibility/testing/AccessibleControls.h"

#include "platform/accessibility/AtspiTree.h"

#include <algorithm>
#include <functional>
#include <string>

namespace platform::accessibility::testing {

using atspi::GRef;

namespace {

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

} // namespace

std::optional<ControlOnScreen> findControl(int32_t processIdentifier, std::string_view role, std::string_view name) {
    for (auto& application : atspi::applications()) {
        if (atspi::processOf(application.get()) != processIdentifier) continue;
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
    for (auto& application : atspi::applications()) {
        if (atspi::processOf(application.get()) != processIdentifier) continue;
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
    for (auto& application : atspi::applications()) {
        if (atspi::processOf(application.get()) != processIdentifier) continue;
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

} // namespace platform::accessibility::testing
