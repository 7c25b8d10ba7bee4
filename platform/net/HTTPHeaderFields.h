#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

// The header fields of a request or response, in the order they came.
// Names are compared without regard to letter case.
class HTTPHeaderFields {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaderFields() = default;
    HTTPHeaderFields(std::initializer_list<Field> fields) : fields_(fields) {}
    explicit HTTPHeaderFields(std::vector<Field> fields) : fields_(std::move(fields)) {}

    // Every value of the field joined by ", " (as a repeated field means);
    // nothing when the field is missing.
    std::optional<std::string> value(std::string_view name) const;
    // Replaces every value of the field; an absent value removes it.
    void setValue(std::optional<std::string> value, std::string_view name);
    // Adds one more value, keeping those there.
    void addValue(std::string value, std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

    bool operator==(const HTTPHeaderFields&) const = default;

private:
    std::vector<Field> fields_;
};

bool headerNamesEqual(std::string_view lhs, std::string_view rhs);

} // namespace platform::net
