/*
 * Converts job responses to and from JSON and enforces the one-outcome rule on reading.
 */
#include "worker-protocol/CustomWordsBoostJobResponse.h"

namespace velmora::ipc {

// Tests presence, not content: an empty but present text is a success, while a text together with
// a failureKind is neither outcome.
bool CustomWordsBoostJobResponse::hasSingleOutcome() const {
    const bool success = text && !failureKind && !failureMessage;
    const bool failure = !text && failureKind && failureMessage;
    return success || failure;
}

platform::foundation::JsonValue CustomWordsBoostJobResponse::toJson() const {
    return platform::foundation::JsonValue(platform::foundation::encodeJsonFields(*this));
}

CustomWordsBoostJobResponse CustomWordsBoostJobResponse::fromJson(const platform::foundation::JsonValue& json,
                                                                  platform::foundation::JsonDecodingContext& context) {
    auto response = platform::foundation::decodeJsonFields<CustomWordsBoostJobResponse>(json, context);
    // The rule spans three fields, so it can be checked only after they have all been decoded.
    if (!response.hasSingleOutcome()) {
        context.fail("A job response must carry either \"text\" or both \"failureKind\" and \"failureMessage\".");
    }
    return response;
}

} // namespace velmora::ipc
