#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::foundation {

// One JSON value. Objects keep their keys in ascending byte order, which is
// the order every document of this system is written in.
class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue, std::less<>>;
    enum class Type { null, boolean, signedInteger, unsignedInteger, floatingPoint, string, array, object };

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : storage_(value) {}
    template <std::signed_integral I>
    requires(!std::same_as<I, bool>) JsonValue(I value) : storage_(static_cast<std::int64_t>(value)) {}
    template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>) JsonValue(U value) : storage_(static_cast<std::uint64_t>(value)) {}
    JsonValue(double value) : storage_(value) {}
    JsonValue(std::string value) : storage_(std::move(value)) {}
    JsonValue(std::string_view value) : storage_(std::string(value)) {}
    JsonValue(const char* value) : storage_(std::string(value)) {}
    JsonValue(Array value) : storage_(std::move(value)) {}
    JsonValue(Object value) : storage_(std::move(value)) {}

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNull() const { return type() == Type::null; }
    bool isNumber() const {
        return type() == Type::signedInteger || type() == Type::unsignedInteger || type() == Type::floatingPoint;
    }

    const bool* asBool() const { return std::get_if<bool>(&storage_); }
    const std::int64_t* asSignedInteger() const { return std::get_if<std::int64_t>(&storage_); }
    const std::uint64_t* asUnsignedInteger() const { return std::get_if<std::uint64_t>(&storage_); }
    const double* asDouble() const { return std::get_if<double>(&storage_); }
    const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    const Array* asArray() const { return std::get_if<Array>(&storage_); }
    const Object* asObject() const { return std::get_if<Object>(&storage_); }
    Array* asArray() { return std::get_if<Array>(&storage_); }
    Object* asObject() { return std::get_if<Object>(&storage_); }

    // The member under `key` of an object, or nullptr when this is not an
    // object or has no such key.
    const JsonValue* find(std::string_view key) const;

    // A short name of the value's JSON type for error messages.
    std::string_view typeName() const;

    bool operator==(const JsonValue&) const = default;

private:
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> storage_;
};

} // namespace platform::foundation
