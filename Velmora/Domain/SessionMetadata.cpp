/*
 * Converts session records to and from JSON and works out the name shown for the target
 * application. Both JSON directions rest on the field list in the header, which handles dates as
 * numbers. The ISO 8601 form is a layer around that: writing replaces the encoded dates with text
 * afterwards, and reading turns the text back into numbers beforehand.
 */
#include "Velmora/Domain/SessionMetadata.h"

#include "Velmora/Domain/NonEmptyText.h"
#include "platform/unicode/UnicodeText.h"

#include <array>

namespace velmora {

namespace {

using platform::foundation::Date;
using platform::foundation::JsonDecodingContext;
using platform::foundation::JsonValue;

// toJson pairs these keys with its date values by position, so both lists must keep the same
// order.
constexpr std::array<std::string_view, 3> dateKeys = {"createdAt", "updatedAt", "completedAt"};

} // namespace

std::optional<std::string> SessionMetadata::targetApplicationDisplayName() const {
    std::optional<std::string> name = targetApplicationName ? nonEmpty(*targetApplicationName) : std::nullopt;
    // The application's former names: sessions recorded into an older
    // build of it still name it as it is called now.
    if (targetBundleIdentifier == "com.tessival.app" || targetBundleIdentifier == "com.pelgrin.app") {
        return "Velmora";
    }
    // The identifier check above comes first, so it decides even when no name was captured. Here
    // case is ignored for the comparison only; any other name is returned with its capitals
    // intact.
    if (name) {
        const std::string lowered = platform::unicode::lowercased(*name);
        if (lowered == "tessival" || lowered == "pelgrin") return "Velmora";
    }
    return name;
}

JsonValue SessionMetadata::toJson(DateForm dateForm) const {
    JsonValue::Object object = platform::foundation::encodeJsonFields(*this);
    if (dateForm == DateForm::iso8601) {
        // The two required dates become optionals that are always set, so one loop serves all
        // three; an absent completedAt adds no key.
        const std::array<const std::optional<Date>, 3> dates = {createdAt, updatedAt, completedAt};
        for (std::size_t index = 0; index < dateKeys.size(); ++index) {
            if (dates[index]) object[std::string(dateKeys[index])] = JsonValue(dates[index]->iso8601String());
        }
    }
    return JsonValue(std::move(object));
}

SessionMetadata SessionMetadata::fromJson(const JsonValue& json, JsonDecodingContext& context, DateForm dateForm) {
    // A value that is no object has no dates to convert and goes straight to the field decoder,
    // which deals with the mismatch.
    if (dateForm == DateForm::secondsSinceReferenceDate || json.asObject() == nullptr) {
        return platform::foundation::decodeJsonFields<SessionMetadata>(json, context);
    }
    // Dates in text form are turned into the numeric form first, so the
    // rest of the record goes through the one strict field decoder.
    JsonValue::Object object = *json.asObject();
    for (std::string_view key : dateKeys) {
        auto entry = object.find(key);
        // A missing or null date is left as it is, so the field decoder decides whether that key
        // may be absent.
        if (entry == object.end() || entry->second.isNull()) continue;
        JsonDecodingContext::Scope scope(context, std::string(key));
        const std::string* text = entry->second.asString();
        // A number is rejected in this form too. The call must not return, since the next
        // statement dereferences text.
        if (text == nullptr) context.fail("Expected date string to be ISO8601-formatted.");
        std::optional<Date> date = Date::fromIso8601String(*text);
        if (!date) context.fail("Expected date string to be ISO8601-formatted.");
        // For example, "2001-01-01T00:01:00Z" becomes 60, the seconds since the start of 2001.
        entry->second = JsonValue(date->timeIntervalSinceReferenceDate);
    }
    return platform::foundation::decodeJsonFields<SessionMetadata>(JsonValue(std::move(object)), context);
}

} // namespace velmora
