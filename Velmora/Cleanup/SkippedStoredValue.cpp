#include "Velmora/Cleanup/SkippedStoredValue.h"

#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/unicode/PrintableText.h"

namespace velmora {

std::string skippedStoredValue(const platform::foundation::JsonValue& value) {
    constexpr std::size_t shownCodePoints = 40;
    std::string text;
    try {
        text = platform::foundation::writeJson(value);
    } catch (const platform::foundation::JsonEncodingError&) {
        return "text that is not UTF-8";
    }
    // The JSON escapes the controls; the user's direction overrides and
    // other format characters it keeps, and a journal line shows them.
    return platform::unicode::printableLine(text, shownCodePoints);
}

} // namespace velmora
