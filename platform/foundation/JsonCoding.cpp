/*
 * Joins the names of the open scopes with dots, outermost first ("items.Index 2.name"), and throws
 * decoding errors that carry this path.
 */
#include "platform/foundation/JsonCoding.h"

namespace platform::foundation {

std::string JsonDecodingContext::codingPath() const {
    std::string text;
    for (const std::string& component : path_) {
        if (!text.empty()) text.push_back('.');
        text += component;
    }
    return text;
}

void JsonDecodingContext::fail(const std::string& message) const {
    throw JsonDecodingError(message, codingPath());
}

} // namespace platform::foundation
