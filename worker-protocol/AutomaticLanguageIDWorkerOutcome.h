/*
 * Models the worker's reply as one of two wrapper types, each holding its payload under the key
 * "_0" and naming its own case in jsonCase. The case name is the outer JSON key, so the two forms
 * differ by that key and not by the shape of the payload.
 */
#pragma once

#include "platform/foundation/JsonCoding.h"
#include "worker-protocol/AutomaticLanguageIDWorkerFailure.h"
#include "worker-protocol/AutomaticLanguageIDWorkerResult.h"

#include <string_view>
#include <tuple>
#include <variant>

namespace velmora::ipc {

// {"success":{"_0":<result>}}
struct AutomaticLanguageIDWorkerSuccess {
    // Success is the first alternative of the variant below, so a default-constructed outcome
    // holds an empty success, not a failure.
    static constexpr std::string_view jsonCase = "success";
    AutomaticLanguageIDWorkerResult result;

    bool operator==(const AutomaticLanguageIDWorkerSuccess&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{platform::foundation::jsonField("_0", &AutomaticLanguageIDWorkerSuccess::result)};
    }
};

// {"failure":{"_0":<failure>}}
struct AutomaticLanguageIDWorkerFailed {
    static constexpr std::string_view jsonCase = "failure";
    AutomaticLanguageIDWorkerFailure failure;

    bool operator==(const AutomaticLanguageIDWorkerFailed&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{platform::foundation::jsonField("_0", &AutomaticLanguageIDWorkerFailed::failure)};
    }
};

// A result or a failure, never both.
using AutomaticLanguageIDWorkerOutcome =
    std::variant<AutomaticLanguageIDWorkerSuccess, AutomaticLanguageIDWorkerFailed>;

} // namespace velmora::ipc
