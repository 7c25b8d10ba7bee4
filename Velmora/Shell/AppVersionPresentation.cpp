/*
 * Reads the version texts from an info dictionary and words them for display and for speech.
 * make() demands the short version and merely takes the build along, so a made value can always be
 * shown.
 */
#include "Velmora/Shell/AppVersionPresentation.h"

#include "Velmora/Domain/NonEmptyText.h"

namespace velmora {

namespace {

// A missing key, a value that is no text and a text nonEmpty() rejects all end as nothing, so
// callers need not tell them apart.
std::optional<std::string> trimmedText(const platform::foundation::JsonValue::Object& dictionary, const char* key) {
    auto entry = dictionary.find(key);
    if (entry == dictionary.end()) return std::nullopt;
    const std::string* text = entry->second.asString();
    if (text == nullptr) return std::nullopt;
    return nonEmpty(*text);
}

} // namespace

std::optional<AppVersionPresentation>
AppVersionPresentation::make(const std::optional<platform::foundation::JsonValue::Object>& infoDictionary) {
    if (!infoDictionary) return std::nullopt;
    std::optional<std::string> shortVersion = trimmedText(*infoDictionary, "CFBundleShortVersionString");
    if (!shortVersion) return std::nullopt;
    return AppVersionPresentation{std::move(*shortVersion), trimmedText(*infoDictionary, "CFBundleVersion")};
}

std::string AppVersionPresentation::versionText() const {
    return "v" + shortVersion;
}

std::string AppVersionPresentation::accessibilityLabel() const {
    std::string label = "Velmora " + versionText();
    if (build) label += " (" + *build + ")";
    return label;
}

} // namespace velmora
