#include "Velmora/Cleanup/SkippedStoredValue.h"

#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonWriter.h"

namespace velmora {

std::string skippedStoredValue(const platform::foundation::JsonValue& value) {
    constexpr std::size_t shownBytes = 40;
    std::string text;
    try {
        text = platform::foundation::writeJson(value);
    } catch (const platform::foundation::JsonEncodingError&) {
        return "text that is not UTF-8";
    }
    if (text.size() <= shownBytes) return text;
    std::size_t cut = shownBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "…";
}

} // namespace velmora
