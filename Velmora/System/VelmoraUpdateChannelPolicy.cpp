/*
 * Grants the staging channel only on an exact match in the information dictionary; whatever else
 * it holds gives the empty set.
 */
#include "Velmora/System/VelmoraUpdateChannelPolicy.h"

namespace velmora {

std::set<std::string> VelmoraUpdateChannelPolicy::allowedChannels(
    const std::optional<platform::foundation::JsonValue::Object>& signedBundleInfo) {
    if (!signedBundleInfo || signedBundleInfo->empty()) return {};
    const auto found = signedBundleInfo->find(std::string(channelKey));
    if (found == signedBundleInfo->end()) return {};
    // Null for a value that is not a string, hence the test before the comparison.
    const std::string* channel = found->second.asString();
    if (!channel || *channel != stagingChannel) return {};
    return {std::string(stagingChannel)};
}

} // namespace velmora
