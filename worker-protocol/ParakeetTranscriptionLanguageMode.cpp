/*
 * Converts a language mode from a locale identifier and to and from JSON. The optional language
 * code is the only state, so the kind is derived when writing and decides when reading whether a
 * code is needed.
 */
#include "worker-protocol/ParakeetTranscriptionLanguageMode.h"

#include "platform/unicode/UnicodeText.h"

#include <string>

namespace velmora::ipc {

using platform::foundation::JsonCodec;
using platform::foundation::JsonDecodingContext;
using platform::foundation::JsonValue;

std::optional<ParakeetTranscriptionLanguageMode>
ParakeetTranscriptionLanguageMode::fromLocaleIdentifier(std::string_view localeIdentifier) {
    // Tested first, so the pseudo-locale, also as "Velmora-Auto", never reaches the language
    // lookup.
    if (platform::unicode::caseInsensitiveEquals(localeIdentifier, automaticLocaleIdentifier)) return automatic();
    if (auto code = parakeetLanguageCodeFromLocaleIdentifier(localeIdentifier)) return fixed(*code);
    return std::nullopt;
}

JsonValue ParakeetTranscriptionLanguageMode::toJson() const {
    JsonValue::Object object;
    // The code is written only for a fixed mode; an automatic one has no "languageCode" key at
    // all.
    if (languageCode_) {
        object.emplace("kind", "fixed");
        object.emplace("languageCode", JsonCodec<ParakeetLanguageCode>::encode(*languageCode_));
    } else {
        object.emplace("kind", "automatic");
    }
    return JsonValue(std::move(object));
}

namespace {

// Treats an explicit null like a missing key. The final dereference relies on fail() not
// returning.
const JsonValue& requiredMember(const JsonValue& json, std::string_view key, JsonDecodingContext& context) {
    const JsonValue* member = json.find(key);
    if (member == nullptr || member->isNull())
        context.fail("No value associated with key \"" + std::string(key) + "\".");
    return *member;
}

} // namespace

ParakeetTranscriptionLanguageMode ParakeetTranscriptionLanguageMode::fromJson(const JsonValue& json,
                                                                              JsonDecodingContext& context) {
    if (json.asObject() == nullptr) context.fail("Expected an object but found " + std::string(json.typeName()) + ".");
    std::string kind;
    {
        // The lookup comes before the scope, so a missing key is reported against the enclosing
        // object and a bad value against "kind". The block ends that scope before "languageCode"
        // opens its own.
        const JsonValue& member = requiredMember(json, "kind", context);
        JsonDecodingContext::Scope scope(context, "kind");
        kind = JsonCodec<std::string>::decode(member, context);
        if (kind != "automatic" && kind != "fixed")
            context.fail("Cannot initialize the language mode kind from invalid value \"" + kind + "\".");
    }
    // An automatic mode never looks at a language code, whatever it holds.
    if (kind == "automatic") return automatic();
    // A fixed mode without a code is an error: {"kind":"fixed"} fails here and never turns into
    // automatic.
    const JsonValue& member = requiredMember(json, "languageCode", context);
    JsonDecodingContext::Scope scope(context, "languageCode");
    return fixed(JsonCodec<ParakeetLanguageCode>::decode(member, context));
}

} // namespace velmora::ipc
