#include "platform/accessibility/AccessibilityHelperProtocol.h"

#include <cstring>

namespace platform::accessibility::helper {

void MessageWriter::raw(const void* data, std::size_t size) {
    bytes_.append(static_cast<const char*>(data), size);
}

void MessageWriter::text(std::string_view value) {
    const auto length = static_cast<std::uint32_t>(value.size());
    raw(&length, sizeof length);
    bytes_.append(value);
}

void MessageWriter::optionalInteger(const std::optional<std::int64_t>& value) {
    boolean(value.has_value());
    if (value) integer(*value);
}

void MessageWriter::optionalText(const std::optional<std::string>& value) {
    boolean(value.has_value());
    if (value) text(*value);
}

std::string MessageWriter::framed() const {
    const auto length = static_cast<std::uint32_t>(bytes_.size());
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    return frame + bytes_;
}

bool MessageReader::take(void* data, std::size_t size) {
    if (!good_ || bytes_.size() - offset_ < size) {
        good_ = false;
        return false;
    }
    std::memcpy(data, bytes_.data() + offset_, size);
    offset_ += size;
    return true;
}

std::uint8_t MessageReader::byte() {
    std::uint8_t value = 0;
    take(&value, sizeof value);
    return value;
}

std::int64_t MessageReader::integer() {
    std::int64_t value = 0;
    take(&value, sizeof value);
    return value;
}

std::string MessageReader::text() {
    std::uint32_t length = 0;
    if (!take(&length, sizeof length) || bytes_.size() - offset_ < length) {
        good_ = false;
        return {};
    }
    std::string value = bytes_.substr(offset_, length);
    offset_ += length;
    return value;
}

std::optional<std::int64_t> MessageReader::optionalInteger() {
    if (!boolean()) return std::nullopt;
    return integer();
}

std::optional<std::string> MessageReader::optionalText() {
    if (!boolean()) return std::nullopt;
    return text();
}

std::string_view operationName(Operation operation) {
    switch (operation) {
    case Operation::isTrusted:
        return "isTrusted";
    case Operation::focusedElementOfApplication:
        return "focusedElementOfApplication";
    case Operation::systemWideFocusedElement:
        return "systemWideFocusedElement";
    case Operation::frontmostApplication:
        return "frontmostApplication";
    case Operation::processIdentifier:
        return "processIdentifier";
    case Operation::role:
        return "role";
    case Operation::subrole:
        return "subrole";
    case Operation::isEditable:
        return "isEditable";
    case Operation::text:
        return "text";
    case Operation::selectedTextRange:
        return "selectedTextRange";
    case Operation::setSelectedText:
        return "setSelectedText";
    }
    return "unknown";
}

std::uint32_t frameLength(const char header[4]) {
    std::uint32_t length = 0;
    std::memcpy(&length, header, sizeof length);
    return length;
}

} // namespace platform::accessibility::helper
