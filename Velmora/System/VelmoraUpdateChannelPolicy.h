#pragma once

#include "platform/foundation/JsonValue.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora {

// Which update channels besides the default one a build may receive,
// decided by its information dictionary alone.
struct VelmoraUpdateChannelPolicy {
    // The information-dictionary key naming the build's channel.
    static constexpr std::string_view channelKey = "VelmoraUpdateChannel";
    static constexpr std::string_view stagingChannel = "velmora-staging";

    // {"velmora-staging"} exactly when the key holds that string; otherwise
    // (no dictionary, no key, another value, another case, not a string)
    // nothing.
    static std::set<std::string>
    allowedChannels(const std::optional<platform::foundation::JsonValue::Object>& signedBundleInfo);
};

} // namespace velmora
