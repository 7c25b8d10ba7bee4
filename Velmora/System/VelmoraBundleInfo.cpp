/*
 * Builds the information dictionary from values fixed at compile time. The first call fills it,
 * and later calls return the same object.
 */
#include "Velmora/System/VelmoraBundleInfo.h"

#include "Velmora/System/VelmoraUpdateChannelPolicy.h"
#include "platform/update/Updater.h"

#include <string>

namespace velmora {

const platform::foundation::JsonValue::Object& VelmoraBundleInfo::main() {
    // Initialised once even if several threads make the first call together; the reference handed
    // out stays valid until the program's statics are destroyed.
    static const platform::foundation::JsonValue::Object info = [] {
        platform::foundation::JsonValue::Object values;
        values[std::string(platform::update::UpdaterKeys::version)] = std::string(VELMORA_BUILD_VERSION);
        // The version the dashboard header shows.
        values["CFBundleShortVersionString"] = std::string(VELMORA_BUILD_VERSION);
        // An empty build value leaves its key out altogether, so a reader finds no entry rather
        // than an empty address.
        if (std::string feed = VELMORA_BUILD_UPDATE_FEED_URL; !feed.empty()) {
            values[std::string(platform::update::UpdaterKeys::feedURL)] = feed;
        }
        if (std::string channel = VELMORA_BUILD_UPDATE_CHANNEL; !channel.empty()) {
            values[std::string(VelmoraUpdateChannelPolicy::channelKey)] = channel;
        }
        return values;
    }();
    return info;
}

} // namespace velmora
