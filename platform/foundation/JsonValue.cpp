#include "platform/foundation/JsonValue.h"

namespace platform::foundation {

const JsonValue* JsonValue::find(std::string_view key) const {
    const Object* object = asObject();
    if (object == nullptr) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

std::string_view JsonValue::typeName() const {
    switch (type()) {
    case Type::null:
        return "null";
    case Type::boolean:
        return "a boolean";
    case Type::signedInteger:
    case Type::unsignedInteger:
    case Type::floatingPoint:
        return "a number";
    case Type::string:
        return "a string";
    case Type::array:
        return "an array";
    case Type::object:
        return "an object";
    }
    return "a value";
}

} // namespace platform::foundation
