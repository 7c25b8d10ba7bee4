#pragma once

#include "platform/foundation/JsonValue.h"

namespace velmora {

// The running build's information dictionary: its version for the updater
// and for display, the update feed and channel it was built for
// ("VelmoraVersion", "CFBundleShortVersionString", "VelmoraUpdateFeedURL",
// "VelmoraUpdateChannel"; the last two only when the build names them).
struct VelmoraBundleInfo {
    static const platform::foundation::JsonValue::Object& main();
};

} // namespace velmora
