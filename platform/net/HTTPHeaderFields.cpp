/*
 * Keeps header fields in one ordered list and finds them by a linear scan that ignores letter
 * case.
 */
#include "platform/net/HTTPHeaderFields.h"

#include <algorithm>
#include <cctype>

namespace platform::net {

bool headerNamesEqual(std::string_view lhs, std::string_view rhs) {
    return lhs.size() == rhs.size() && std::equal(lhs.begin(), lhs.end(), rhs.begin(), [](char a, char b) {
               // The casts matter because tolower is undefined for negative values, which a plain
               // char above 127 can be.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::optional<std::string> HTTPHeaderFields::value(std::string_view name) const {
    std::optional<std::string> result;
    for (const auto& [fieldName, fieldValue] : fields_) {
        if (!headerNamesEqual(fieldName, name)) continue;
        // "Accept: a" followed by "accept: b" gives "a, b"; a field with an empty value gives an
        // empty string, not nothing.
        if (result) {
            *result += ", ";
            *result += fieldValue;
        } else {
            result = fieldValue;
        }
    }
    return result;
}

void HTTPHeaderFields::setValue(std::optional<std::string> value, std::string_view name) {
    // Old values go first, so the new one lands at the end of the list.
    std::erase_if(fields_, [&](const Field& field) { return headerNamesEqual(field.first, name); });
    if (value) fields_.emplace_back(std::string(name), std::move(*value));
}

void HTTPHeaderFields::addValue(std::string value, std::string_view name) {
    fields_.emplace_back(std::string(name), std::move(value));
}

} // namespace platform::net
