#include "platform/accessibility/testing/AccessibleControls.h"

#include "platform/accessibility/AtspiTree.h"

#include <algorithm>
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
        // Depth first: the children go on the stack last one first.
        std::vector<GRef<AtspiAccessible>> pending = atspi::childrenOf(application.get());
        std::reverse(pending.begin(), pending.end());
        for (int visited = 0; !pending.empty() && visited < 20000; ++visited) {
            GRef<AtspiAccessible> element = pending.back();
            pending.pop_back();
            GError* error = nullptr;
            AccessibleNode node;
            node.role = textOf(atspi_accessible_get_role_name(element.get(), &error));
            if (atspi::failed(error)) continue;
            node.name = textOf(atspi_accessible_get_name(element.get(), &error));
            if (atspi::failed(error)) continue;
            elements.push_back(std::move(node));
            auto children = atspi::childrenOf(element.get());
            for (auto child = children.rbegin(); child != children.rend(); ++child) pending.push_back(*child);
        }
    }
    return elements;
}

std::vector<AccessibleGroup> groupsHolding(int32_t processIdentifier, std::string_view role, std::string_view name) {
    std::vector<AccessibleGroup> groups;
    const auto is = [&](AtspiAccessible* element) {
        GError* error = nullptr;
        if (textOf(atspi_accessible_get_role_name(element, &error)) != role || atspi::failed(error)) return false;
        return textOf(atspi_accessible_get_name(element, &error)) == name && !atspi::failed(error);
    };
    const auto contentsOf = [&](AtspiAccessible* element, AccessibleGroup& group) {
        std::vector<GRef<AtspiAccessible>> pending = atspi::childrenOf(element);
        std::reverse(pending.begin(), pending.end());
        for (int visited = 0; !pending.empty() && visited < 20000; ++visited) {
            GRef<AtspiAccessible> held = pending.back();
            pending.pop_back();
            GError* error = nullptr;
            AccessibleNode node;
            node.role = textOf(atspi_accessible_get_role_name(held.get(), &error));
            if (atspi::failed(error)) continue;
            node.name = textOf(atspi_accessible_get_name(held.get(), &error));
            if (atspi::failed(error)) continue;
            if (node.role == "label") {
                group.labels.push_back(std::move(node.name));
            } else if (!node.name.empty()) {
                group.controls.emplace_back(std::move(node), placeOf(held.get()));
            }
            auto children = atspi::childrenOf(held.get());
            for (auto child = children.rbegin(); child != children.rend(); ++child) pending.push_back(*child);
        }
    };
    for (auto& application : atspi::applications()) {
        if (atspi::processOf(application.get()) != processIdentifier) continue;
        std::vector<GRef<AtspiAccessible>> pending = atspi::childrenOf(application.get());
        std::reverse(pending.begin(), pending.end());
        for (int visited = 0; !pending.empty() && visited < 20000; ++visited) {
            GRef<AtspiAccessible> element = pending.back();
            pending.pop_back();
            auto children = atspi::childrenOf(element.get());
            if (std::any_of(children.begin(), children.end(),
                            [&](const GRef<AtspiAccessible>& child) { return is(child.get()); })) {
                AccessibleGroup group;
                group.place = placeOf(element.get());
                contentsOf(element.get(), group);
                groups.push_back(std::move(group));
                continue;
            }
            for (auto child = children.rbegin(); child != children.rend(); ++child) pending.push_back(*child);
        }
    }
    return groups;
}

} // namespace platform::accessibility::testing
