#pragma once

#include "platform/foundation/JsonCoding.h"
#include "worker-protocol/AudioFileIdentity.h"

#include <string>
#include <tuple>

namespace velmora {

// ".<model file>.verified.json": the digest computed over the model before
// it was moved into place, and the identity the file had right after.
struct CustomWordsBoostVerifiedMarker {
    std::string sha256;
    ipc::AudioFileIdentity identity;

    bool operator==(const CustomWordsBoostVerifiedMarker&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("sha256", &CustomWordsBoostVerifiedMarker::sha256),
            jsonField("identity", &CustomWordsBoostVerifiedMarker::identity),
        };
    }
};

} // namespace velmora
