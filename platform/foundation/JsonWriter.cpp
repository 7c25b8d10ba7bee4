#include "platform/foundation/JsonWriter.h"

#include "platform/foundation/JsonCodingError.h"

#include <charconv>
#include <cmath>

namespace platform::foundation {

namespace {

void writeString(std::string& out, std::string_view text) {
    if (!isValidUtf8(text)) throw JsonEncodingError("Text is not valid UTF-8 and cannot be written as JSON.");
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out.push_back(hex[(c >> 4) & 0x0F]);
                out.push_back(hex[c & 0x0F]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

template <class Number>
void writeNumber(std::string& out, Number value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// `indent` < 0 writes compact JSON; otherwise members and elements go on
// lines of their own, indented two spaces per level.
void newline(std::string& out, int indent) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

void writeValue(std::string& out, const JsonValue& value, int indent) {
    switch (value.type()) {
    case JsonValue::Type::null:
        out += "null";
        return;
    case JsonValue::Type::boolean:
        out += *value.asBool() ? "true" : "false";
        return;
    case JsonValue::Type::signedInteger:
        writeNumber(out, *value.asSignedInteger());
        return;
    case JsonValue::Type::unsignedInteger:
        writeNumber(out, *value.asUnsignedInteger());
        return;
    case JsonValue::Type::floatingPoint: {
        double number = *value.asDouble();
        if (!std::isfinite(number)) throw JsonEncodingError("A non-finite number cannot be written as JSON.");
        // Shortest text that reads back exactly; plain decimals in the range
        // where people expect them (as JavaScript prints numbers), exponents
        // outside it.
        double magnitude = std::fabs(number);
        auto format = (magnitude == 0 || (magnitude >= 1e-7 && magnitude < 1e21)) ? std::chars_format::fixed
                                                                                  : std::chars_format::scientific;
        char buffer[400];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, number, format);
        out.append(buffer, result.ptr);
        return;
    }
    case JsonValue::Type::string:
        writeString(out, *value.asString());
        return;
    case JsonValue::Type::array: {
        out.push_back('[');
        const int inner = indent < 0 ? indent : indent + 1;
        bool first = true;
        for (const JsonValue& element : *value.asArray()) {
            if (!first) out.push_back(',');
            first = false;
            newline(out, inner);
            writeValue(out, element, inner);
        }
        if (!first) newline(out, indent);
        out.push_back(']');
        return;
    }
    case JsonValue::Type::object: {
        out.push_back('{');
        const int inner = indent < 0 ? indent : indent + 1;
        bool first = true;
        for (const auto& [key, member] : *value.asObject()) {
            if (!first) out.push_back(',');
            first = false;
            newline(out, inner);
            writeString(out, key);
            out += indent < 0 ? ":" : " : ";
            writeValue(out, member, inner);
        }
        if (!first) newline(out, indent);
        out.push_back('}');
        return;
    }
    }
}

} // namespace

std::string writeJson(const JsonValue& value) {
    std::string out;
    writeValue(out, value, -1);
    return out;
}

std::string writeJsonObjectInOrder(const std::vector<std::pair<std::string, JsonValue>>& members) {
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            if (members[j].first == members[i].first)
                throw JsonEncodingError("The key \"" + members[i].first + "\" is given twice.");
        if (i > 0) out.push_back(',');
        writeString(out, members[i].first);
        out.push_back(':');
        writeValue(out, members[i].second, -1);
    }
    out.push_back('}');
    return out;
}

std::string writePrettyPrintedJson(const JsonValue& value) {
    std::string out;
    writeValue(out, value, 0);
    return out;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        char32_t codePoint;
        if ((byte & 0xE0) == 0xC0) {
            length = 2;
            codePoint = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            codePoint = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            codePoint = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto continuation = static_cast<unsigned char>(text[i + k]);
            if ((continuation & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (continuation & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace platform::foundation
