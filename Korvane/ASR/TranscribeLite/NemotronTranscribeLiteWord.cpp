/*
 * Writes a word as compact JSON by encoding it through the shared field codec and then putting the
 * encoded members in declared order.
 */
#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteWord.h"

#include "platform/foundation/JsonWriter.h"

#include <utility>
#include <vector>

namespace korvane {

std::string NemotronTranscribeLiteWord::jsonText() const {
    using platform::foundation::JsonValue;
    JsonValue::Object members = platform::foundation::encodeJsonFields(*this);
    std::vector<std::pair<std::string, JsonValue>> ordered;
    // The comma fold calls take from left to right, so the tuple's order becomes the key order.
    std::apply(
        [&](const auto&... field) {
            auto take = [&](std::string_view key) {
                if (auto found = members.find(key); found != members.end())
                    ordered.emplace_back(std::string(key), std::move(found->second));
            };
            (take(field.key), ...);
        },
        jsonFields());
    return platform::foundation::writeJsonObjectInOrder(ordered);
}

} // namespace korvane
