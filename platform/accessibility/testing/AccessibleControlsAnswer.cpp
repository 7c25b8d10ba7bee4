/*
 * Turns what a walk found into message fields and back, so that the walker and the test process
 * share one layout. Each writer has a reader that must take the same fields in the same order; a
 * change to one side needs the same change to the other. Readers take fields first and ask good()
 * afterwards, before anything read reaches the caller. Lists go through one bounded routine, which
 * groups use again for the lists inside them.
 */
#include "platform/accessibility/testing/AccessibleControlsAnswer.h"

#include <cstdint>
#include <string>
#include <utility>

namespace platform::accessibility::testing {

using helper::MessageReader;
using helper::MessageWriter;

namespace {

void writePlace(MessageWriter& answer, const ControlOnScreen& place) {
    answer.integer(place.x);
    answer.integer(place.y);
    answer.integer(place.width);
    answer.integer(place.height);
    answer.boolean(place.showing);
    answer.boolean(place.enabled);
}

// Checks nothing itself: the caller has to ask good() before it relies on the place.
ControlOnScreen readPlace(MessageReader& answer) {
    ControlOnScreen place;
    place.x = static_cast<int>(answer.integer());
    place.y = static_cast<int>(answer.integer());
    place.width = static_cast<int>(answer.integer());
    place.height = static_cast<int>(answer.integer());
    place.showing = answer.boolean();
    place.enabled = answer.boolean();
    return place;
}

void writeNode(MessageWriter& answer, const AccessibleNode& node) {
    answer.text(node.role);
    answer.text(node.name);
}

AccessibleNode readNode(MessageReader& answer) {
    AccessibleNode node;
    node.role = answer.text();
    node.name = answer.text();
    return node;
}

// Reads a list's length, then as many items as it says with `read`, which
// answers whether it found its item; false for a broken list.
template <typename Item, typename Read>
bool readList(MessageReader& answer, std::vector<Item>& items, Read read) {
    // More than any walk visits: a broken answer.
    constexpr std::int64_t mostItems = 1 << 20;
    const std::int64_t count = answer.integer();
    // The length means something only if its read succeeded, so good() comes first. Zero passes
    // and gives an empty list; 1,048,576 is the largest length accepted.
    if (!answer.good() || count < 0 || count > mostItems) return false;
    for (std::int64_t index = 0; index < count; ++index) {
        Item item;
        if (!read(answer, item)) return false;
        // The list grows item by item with no space reserved from the claimed length, so an answer
        // that breaks off early costs only the items read until then.
        items.push_back(std::move(item));
    }
    return true;
}

bool readNodeInto(MessageReader& answer, AccessibleNode& node) {
    node = readNode(answer);
    return answer.good();
}

// A failed read of the place shows up in the first list's check of good(), and a broken label list
// keeps the controls from being read at all.
bool readGroupInto(MessageReader& answer, AccessibleGroup& group) {
    group.place = readPlace(answer);
    return readList(answer, group.labels,
                    [](MessageReader& from, std::string& label) {
                        label = from.text();
                        return from.good();
                    }) &&
           readList(answer, group.controls,
                    [](MessageReader& from, std::pair<AccessibleNode, ControlOnScreen>& control) {
                        control.first = readNode(from);
                        control.second = readPlace(from);
                        return from.good();
                    });
}

} // namespace

void writeControl(MessageWriter& answer, const std::optional<ControlOnScreen>& control) {
    answer.boolean(control.has_value());
    if (control) writePlace(answer, *control);
}

void writeElements(MessageWriter& answer, const std::vector<AccessibleNode>& elements) {
    answer.integer(static_cast<std::int64_t>(elements.size()));
    for (const AccessibleNode& element : elements) writeNode(answer, element);
}

// A group with two labels and one control takes 18 fields: six for its place, three for the labels
// with their length, nine for the controls with theirs.
void writeGroups(MessageWriter& answer, const std::vector<AccessibleGroup>& groups) {
    answer.integer(static_cast<std::int64_t>(groups.size()));
    for (const AccessibleGroup& group : groups) {
        writePlace(answer, group.place);
        answer.integer(static_cast<std::int64_t>(group.labels.size()));
        for (const std::string& label : group.labels) answer.text(label);
        answer.integer(static_cast<std::int64_t>(group.controls.size()));
        for (const auto& [node, place] : group.controls) {
            writeNode(answer, node);
            writePlace(answer, place);
        }
    }
}

// The outer optional says whether the answer could be read, the inner one whether a control was
// found. A lone false field therefore gives a filled outer optional with an empty inner one.
std::optional<std::optional<ControlOnScreen>> readControl(MessageReader& answer) {
    std::optional<ControlOnScreen> control;
    if (answer.boolean()) control = readPlace(answer);
    if (!answer.good()) return std::nullopt;
    return control;
}

std::optional<std::vector<AccessibleNode>> readElements(MessageReader& answer) {
    std::vector<AccessibleNode> elements;
    if (!readList(answer, elements, readNodeInto)) return std::nullopt;
    return elements;
}

// One broken group discards the whole answer, including the groups already read.
std::optional<std::vector<AccessibleGroup>> readGroups(MessageReader& answer) {
    std::vector<AccessibleGroup> groups;
    if (!readList(answer, groups, readGroupInto)) return std::nullopt;
    return groups;
}

} // namespace platform::accessibility::testing
