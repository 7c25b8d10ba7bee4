/*
 * Carries the reason a session failed to start, as a kind for code and a message for people. The
 * kind comes from the same enumeration that job responses use.
 */
#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/CustomWordsBoostFailureKind.h"
#include "worker-protocol/ParakeetIPCTextCoding.h"

#include <string>
#include <tuple>

namespace velmora::ipc {

// "failure.v1.json": the session could not start.
struct CustomWordsBoostStartupFailure {
    platform::foundation::Uuid sessionID;
    // The initialiser gives a default-constructed failure a defined kind; without it the value
    // would be indeterminate.
    CustomWordsBoostFailureKind kind = CustomWordsBoostFailureKind::invalidRequest;
    // A German explanation.
    std::string message;

    bool operator==(const CustomWordsBoostStartupFailure&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using R = CustomWordsBoostStartupFailure;
        return std::tuple{
            jsonField("sessionID", &R::sessionID),
            jsonField("kind", &R::kind),
            jsonField("message", &R::message, ParakeetIPCMessageCoding{}),
        };
    }
};

} // namespace velmora::ipc
