#pragma once

#include "platform/foundation/JsonValue.h"

#include <optional>
#include <string>

namespace velmora {

// The version of the running build as the dashboard header shows and
// speaks it.
struct AppVersionPresentation {
    // "CFBundleShortVersionString", trimmed.
    std::string shortVersion;
    // "CFBundleVersion", trimmed; absent when missing, not a text or blank.
    std::optional<std::string> build;

    // Nothing when there is no dictionary or its short version is missing,
    // not a text or blank.
    static std::optional<AppVersionPresentation>
    make(const std::optional<platform::foundation::JsonValue::Object>& infoDictionary);

    // "v1.4.2".
    std::string versionText() const;
    // "Velmora v1.4.2", and " (build)" when the build is known.
    std::string accessibilityLabel() const;

    bool operator==(const AppVersionPresentation&) const = default;
};

} // namespace velmora
