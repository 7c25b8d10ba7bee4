#pragma once

// Generic mapping between records and JSON values.
//
// A record lists its fields once:
//
//     struct AudioFileIdentity {
//         std::int64_t byteCount = 0;
//         ...
//         static constexpr auto jsonFields() {
//             return std::tuple{jsonField("byteCount", &AudioFileIdentity::byteCount), ...};
//         }
//     };
//
// An enumeration with text raw values provides `jsonNames(E)` next to it
// (found by argument-dependent lookup), returning pairs of case and text.
// A tagged variant is a std::variant of case records that each carry
// `static constexpr std::string_view jsonCase`. A type with a JSON form of its
// own provides `JsonValue toJson() const` and `static T fromJson(const
// JsonValue&, JsonDecodingContext&)`. A single field whose form is not its
// type's names a codec of its own as a third argument of `jsonField`.
//
// Decoding is strict: a missing required key, null for a required field, a
// value of the wrong type, a number that does not fit exactly, unknown
// enumeration text and malformed UUIDs all fail. Keys a record does not know
// are ignored; an optional field reads a missing key and null alike as absent.

#include "platform/foundation/Date.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonValue.h"
#include "platform/foundation/Uuid.h"

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform::foundation {

// The coding path of a decode in progress, for error messages.
class JsonDecodingContext {
public:
    [[noreturn]] void fail(const std::string& message) const;
    std::string codingPath() const;

    class Scope {
    public:
        Scope(JsonDecodingContext& context, std::string component) : context_(context) {
            context_.path_.push_back(std::move(component));
        }
        ~Scope() { context_.path_.pop_back(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        JsonDecodingContext& context_;
    };

private:
    std::vector<std::string> path_;
};

inline constexpr std::string_view jsonTaggedVariantKeyCountMessage = "Invalid number of keys found, expected one.";

template <class T>
struct JsonCodec; // specialised below for every codable kind

template <class T>
struct OptionalValue {
    using Type = T;
};
template <class T>
struct OptionalValue<std::optional<T>> {
    using Type = T;
};

// `Codec` writes and reads the member's value (the value inside an optional
// member): the type's own JsonCodec unless the field names another, for the
// few fields whose JSON form differs from that of their C++ type.
template <class Owner, class Member, class Codec = JsonCodec<typename OptionalValue<Member>::Type>>
struct JsonField {
    using ValueCodec = Codec;
    std::string_view key;
    Member Owner::*member;
};

template <class Owner, class Member>
constexpr JsonField<Owner, Member> jsonField(std::string_view key, Member Owner::*member) {
    return {key, member};
}

// A field coded by `Codec` (a type with static `encode(const Value&)` and
// `decode(const JsonValue&, JsonDecodingContext&)`), passed as a tag.
template <class Owner, class Member, class Codec>
constexpr JsonField<Owner, Member, Codec> jsonField(std::string_view key, Member Owner::*member, Codec) {
    return {key, member};
}

template <class T>
concept JsonRecord = requires {
    T::jsonFields();
};

template <class T>
concept JsonCustomCodable = requires(const T& value, const JsonValue& json, JsonDecodingContext& context) {
    { value.toJson() } -> std::same_as<JsonValue>;
    { T::fromJson(json, context) } -> std::same_as<T>;
};

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires(E value) {
    jsonNames(value);
};

template <class T>
concept JsonTaggedCase = JsonRecord<T> && requires {
    { T::jsonCase } -> std::convertible_to<std::string_view>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
JsonValue encodeJson(const T& value) {
    return JsonCodec<T>::encode(value);
}

template <class T>
T decodeJson(const JsonValue& json) {
    JsonDecodingContext context;
    return JsonCodec<T>::decode(json, context);
}

template <class T>
T decodeJson(const JsonValue& json, JsonDecodingContext& context) {
    return JsonCodec<T>::decode(json, context);
}

// The text raw value of an enumeration case.
template <JsonEnum E>
std::string_view jsonRawValue(E value) {
    for (const auto& [candidate, name] : jsonNames(E{})) {
        if (candidate == value) return name;
    }
    return {};
}

template <JsonEnum E>
std::optional<E> jsonEnumFromRawValue(std::string_view text) {
    for (const auto& [candidate, name] : jsonNames(E{})) {
        if (name == text) return candidate;
    }
    return std::nullopt;
}

// --- scalars -------------------------------------------------------------

template <>
struct JsonCodec<bool> {
    static JsonValue encode(bool value) { return JsonValue(value); }
    static bool decode(const JsonValue& json, JsonDecodingContext& context) {
        if (const bool* value = json.asBool()) return *value;
        context.fail("Expected a boolean but found " + std::string(json.typeName()) + ".");
    }
};

template <std::integral I>
requires(!std::same_as<I, bool>) struct JsonCodec<I> {
    static JsonValue encode(I value) { return JsonValue(value); }

    static I decode(const JsonValue& json, JsonDecodingContext& context) {
        if (!json.isNumber()) context.fail("Expected an integer but found " + std::string(json.typeName()) + ".");
        if (auto exact = exactValue(json)) return *exact;
        context.fail("The number does not fit an integer field of this width exactly.");
    }

private:
    static std::optional<I> exactValue(const JsonValue& json) {
        if (const auto* value = json.asSignedInteger()) {
            if (std::in_range<I>(*value)) return static_cast<I>(*value);
            return std::nullopt;
        }
        if (const auto* value = json.asUnsignedInteger()) {
            if (std::in_range<I>(*value)) return static_cast<I>(*value);
            return std::nullopt;
        }
        const double number = *json.asDouble();
        if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
        if constexpr (std::is_signed_v<I>) {
            if (number < -9223372036854775808.0 || number >= 9223372036854775808.0) return std::nullopt;
            auto whole = static_cast<std::int64_t>(number);
            if (std::in_range<I>(whole)) return static_cast<I>(whole);
        } else {
            if (number < 0 || number >= 18446744073709551616.0) return std::nullopt;
            auto whole = static_cast<std::uint64_t>(number);
            if (std::in_range<I>(whole)) return static_cast<I>(whole);
        }
        return std::nullopt;
    }
};

template <>
struct JsonCodec<double> {
    static JsonValue encode(double value) {
        if (!std::isfinite(value)) throw JsonEncodingError("A non-finite number cannot be written as JSON.");
        return JsonValue(value);
    }
    static double decode(const JsonValue& json, JsonDecodingContext& context) {
        if (const auto* value = json.asDouble()) return *value;
        if (const auto* value = json.asSignedInteger()) return static_cast<double>(*value);
        if (const auto* value = json.asUnsignedInteger()) return static_cast<double>(*value);
        context.fail("Expected a number but found " + std::string(json.typeName()) + ".");
    }
};

// Single-precision numbers are written as the shortest decimal that reads back
// as the same float (0.9f is written 0.9, not 0.89999997615814209). Reading
// rounds to the nearest float; a finite number beyond the float range fails.
template <>
struct JsonCodec<float> {
    static JsonValue encode(float value) {
        if (!std::isfinite(value)) throw JsonEncodingError("A non-finite number cannot be written as JSON.");
        char buffer[64];
        auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
        double shortest = 0;
        std::from_chars(buffer, written.ptr, shortest);
        return JsonValue(shortest);
    }
    static float decode(const JsonValue& json, JsonDecodingContext& context) {
        const double number = JsonCodec<double>::decode(json, context);
        const auto value = static_cast<float>(number);
        if (std::isfinite(number) && !std::isfinite(value)) context.fail("The number does not fit a float field.");
        return value;
    }
};

template <>
struct JsonCodec<std::string> {
    static JsonValue encode(const std::string& value) { return JsonValue(value); }
    static std::string decode(const JsonValue& json, JsonDecodingContext& context) {
        if (const auto* value = json.asString()) return *value;
        context.fail("Expected a string but found " + std::string(json.typeName()) + ".");
    }
};

template <>
struct JsonCodec<Uuid> {
    static JsonValue encode(const Uuid& value) { return JsonValue(value.uuidString()); }
    static Uuid decode(const JsonValue& json, JsonDecodingContext& context) {
        std::string text = JsonCodec<std::string>::decode(json, context);
        if (auto uuid = Uuid::parse(text)) return *uuid;
        context.fail("Attempted to decode a UUID from invalid UUID string.");
    }
};

// Dates are seconds, with fraction, since 1 January 2001 00:00:00 UTC.
template <>
struct JsonCodec<Date> {
    static JsonValue encode(const Date& value) {
        return JsonCodec<double>::encode(value.timeIntervalSinceReferenceDate);
    }
    static Date decode(const JsonValue& json, JsonDecodingContext& context) {
        return Date{JsonCodec<double>::decode(json, context)};
    }
};

template <JsonEnum E>
struct JsonCodec<E> {
    static JsonValue encode(E value) { return JsonValue(jsonRawValue(value)); }
    static E decode(const JsonValue& json, JsonDecodingContext& context) {
        std::string text = JsonCodec<std::string>::decode(json, context);
        if (auto value = jsonEnumFromRawValue<E>(text)) return *value;
        context.fail("Cannot initialize the enumeration from invalid value \"" + text + "\".");
    }
};

// --- containers ----------------------------------------------------------

template <class T>
struct JsonCodec<std::optional<T>> {
    static JsonValue encode(const std::optional<T>& value) {
        return value ? JsonCodec<T>::encode(*value) : JsonValue(nullptr);
    }
    static std::optional<T> decode(const JsonValue& json, JsonDecodingContext& context) {
        if (json.isNull()) return std::nullopt;
        return JsonCodec<T>::decode(json, context);
    }
};

template <class T>
struct JsonCodec<std::vector<T>> {
    static JsonValue encode(const std::vector<T>& values) {
        JsonValue::Array array;
        array.reserve(values.size());
        for (const T& value : values) array.push_back(JsonCodec<T>::encode(value));
        return JsonValue(std::move(array));
    }
    static std::vector<T> decode(const JsonValue& json, JsonDecodingContext& context) {
        const auto* array = json.asArray();
        if (array == nullptr) context.fail("Expected an array but found " + std::string(json.typeName()) + ".");
        std::vector<T> values;
        values.reserve(array->size());
        for (std::size_t index = 0; index < array->size(); ++index) {
            JsonDecodingContext::Scope scope(context, "Index " + std::to_string(index));
            values.push_back(JsonCodec<T>::decode((*array)[index], context));
        }
        return values;
    }
};

// --- records -------------------------------------------------------------

template <class T>
JsonValue::Object encodeJsonFields(const T& record) {
    JsonValue::Object object;
    std::apply(
        [&](const auto&... field) {
            auto encodeOne = [&](const auto& f) {
                const auto& value = record.*(f.member);
                using Member = std::remove_cvref_t<decltype(value)>;
                using Codec = typename std::remove_cvref_t<decltype(f)>::ValueCodec;
                if constexpr (IsOptional<Member>::value) {
                    if (!value) return;
                    object.emplace(std::string(f.key), Codec::encode(*value));
                } else {
                    object.emplace(std::string(f.key), Codec::encode(value));
                }
            };
            (encodeOne(field), ...);
        },
        T::jsonFields());
    return object;
}

template <class T>
T decodeJsonFields(const JsonValue& json, JsonDecodingContext& context) {
    if (json.asObject() == nullptr) context.fail("Expected an object but found " + std::string(json.typeName()) + ".");
    T record{};
    std::apply(
        [&](const auto&... field) {
            auto decodeOne = [&](const auto& f) {
                auto& value = record.*(f.member);
                using Member = std::remove_cvref_t<decltype(value)>;
                using Codec = typename std::remove_cvref_t<decltype(f)>::ValueCodec;
                const JsonValue* member = json.find(f.key);
                if (member == nullptr || member->isNull()) {
                    if constexpr (IsOptional<Member>::value) {
                        value.reset();
                        return;
                    } else {
                        context.fail("No value associated with key \"" + std::string(f.key) + "\".");
                    }
                }
                JsonDecodingContext::Scope scope(context, std::string(f.key));
                value = Codec::decode(*member, context);
            };
            (decodeOne(field), ...);
        },
        T::jsonFields());
    return record;
}

template <JsonRecord T>
requires(!JsonCustomCodable<T>) struct JsonCodec<T> {
    static JsonValue encode(const T& record) { return JsonValue(encodeJsonFields(record)); }
    static T decode(const JsonValue& json, JsonDecodingContext& context) { return decodeJsonFields<T>(json, context); }
};

template <JsonCustomCodable T>
struct JsonCodec<T> {
    static JsonValue encode(const T& value) { return value.toJson(); }
    static T decode(const JsonValue& json, JsonDecodingContext& context) { return T::fromJson(json, context); }
};

// A tagged variant is an object with exactly one key, the case name, whose
// value holds the case's payload fields. Keys that name no case are ignored.
template <JsonTaggedCase... Cases>
struct JsonCodec<std::variant<Cases...>> {
    using Variant = std::variant<Cases...>;

    static JsonValue encode(const Variant& value) {
        return std::visit(
            [](const auto& payload) {
                using Case = std::remove_cvref_t<decltype(payload)>;
                JsonValue::Object object;
                object.emplace(std::string(Case::jsonCase), JsonCodec<Case>::encode(payload));
                return JsonValue(std::move(object));
            },
            value);
    }

    static Variant decode(const JsonValue& json, JsonDecodingContext& context) {
        if (json.asObject() == nullptr)
            context.fail("Expected an object but found " + std::string(json.typeName()) + ".");
        std::size_t caseKeys = ((json.find(Cases::jsonCase) != nullptr ? 1u : 0u) + ...);
        if (caseKeys != 1) context.fail(std::string(jsonTaggedVariantKeyCountMessage));
        std::optional<Variant> result;
        auto tryCase = [&]<class Case>(std::type_identity<Case>) {
            if (result) return;
            if (const JsonValue* payload = json.find(Case::jsonCase)) {
                JsonDecodingContext::Scope scope(context, std::string(Case::jsonCase));
                result.emplace(std::in_place_type<Case>, JsonCodec<Case>::decode(*payload, context));
            }
        };
        (tryCase(std::type_identity<Cases>{}), ...);
        return std::move(*result);
    }
};

} // namespace platform::foundation
