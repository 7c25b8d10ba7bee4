/*
 * Turns paths and display text into JSON values and back. A path keeps its exact bytes: encoding
 * picks the form by testing them, and decoding picks it by the shape of the JSON. Display text is
 * repaired on the way out and read back as a plain string.
 */
#include "worker-protocol/ParakeetIPCTextCoding.h"

#include "platform/foundation/Base64.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/unicode/UnicodeText.h"

namespace velmora::ipc {

using platform::foundation::JsonCodec;
using platform::foundation::JsonDecodingContext;
using platform::foundation::JsonValue;

JsonValue ParakeetIPCPathCoding::encode(const std::string& path) {
    // The bytes 61 FF are not valid UTF-8 and become {"base64": "Yf8="}.
    if (platform::foundation::isValidUtf8(path)) return JsonValue(path);
    JsonValue::Object bytes;
    bytes.emplace(std::string(bytesKey), JsonValue(platform::foundation::base64Encoded(path)));
    return JsonValue(std::move(bytes));
}

std::string ParakeetIPCPathCoding::decode(const JsonValue& json, JsonDecodingContext& context) {
    if (json.asObject() == nullptr) return JsonCodec<std::string>::decode(json, context);
    const JsonValue* encoded = json.find(bytesKey);
    // An explicit null counts as a missing key. The call to fail must not return, because encoded
    // is dereferenced below.
    if (encoded == nullptr || encoded->isNull())
        context.fail("No value associated with key \"" + std::string(bytesKey) + "\".");
    // Entered before decoding, so that a wrong type and bad Base64 are both reported under this
    // key.
    JsonDecodingContext::Scope scope(context, std::string(bytesKey));
    if (auto bytes = platform::foundation::base64Decoded(JsonCodec<std::string>::decode(*encoded, context)))
        return std::move(*bytes);
    context.fail("The path's bytes are not valid Base64.");
}

JsonValue ParakeetIPCMessageCoding::encode(const std::string& text) {
    return JsonValue(readableText(text));
}

std::string ParakeetIPCMessageCoding::decode(const JsonValue& json, JsonDecodingContext& context) {
    return JsonCodec<std::string>::decode(json, context);
}

std::string readableText(std::string_view text) {
    return platform::unicode::repairedUtf8(text);
}

} // namespace velmora::ipc
