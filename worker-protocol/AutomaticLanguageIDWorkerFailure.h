/*
 * Describes why the language worker failed, as a kind from a fixed set plus free text, and maps
 * both to JSON.
 */
#pragma once

#include "platform/foundation/JsonCoding.h"
#include "worker-protocol/ParakeetIPCTextCoding.h"

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace velmora::ipc {

// The stage at which the language worker gave up.
enum class AutomaticLanguageIDWorkerFailureKind {
    invalidRequest,
    audioUnavailable,
    audioChanged,
    modelInvalid,
    modelLoad,
    audioConversion,
    inference,
    internalFailure,
};

// The argument only selects the overload by its type; its value is ignored. A new enumerator needs
// a row here and a larger array size: without the row the code still compiles, but the value has
// no name in the table.
constexpr auto jsonNames(AutomaticLanguageIDWorkerFailureKind) {
    using K = AutomaticLanguageIDWorkerFailureKind;
    return std::array<std::pair<K, std::string_view>, 8>{{
        {K::invalidRequest, "invalidRequest"},
        {K::audioUnavailable, "audioUnavailable"},
        {K::audioChanged, "audioChanged"},
        {K::modelInvalid, "modelInvalid"},
        {K::modelLoad, "modelLoad"},
        {K::audioConversion, "audioConversion"},
        {K::inference, "inference"},
        {K::internalFailure, "internalFailure"},
    }};
}

struct AutomaticLanguageIDWorkerFailure {
    // Set explicitly because zero-initialising the enum would give invalidRequest, its first
    // value.
    AutomaticLanguageIDWorkerFailureKind kind = AutomaticLanguageIDWorkerFailureKind::internalFailure;
    // For logs and diagnostics.
    std::string message;

    // The message counts too, so two failures of the same kind with different wording are unequal.
    bool operator==(const AutomaticLanguageIDWorkerFailure&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("kind", &AutomaticLanguageIDWorkerFailure::kind),
            jsonField("message", &AutomaticLanguageIDWorkerFailure::message, ParakeetIPCMessageCoding{}),
        };
    }
};

} // namespace velmora::ipc
