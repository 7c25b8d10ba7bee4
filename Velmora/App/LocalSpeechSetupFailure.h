#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"
#include "worker-protocol/ParakeetWorkerFailureCause.h"

#include <exception>
#include <optional>
#include <string>

namespace velmora {

// Why the last local speech model setup failed, as far as anything can
// tell: the dashboard names the cause in the user's language (the advice
// about the connection and the free space only where one of them is the
// likely cause), or the general sentence when no cause is known.
struct LocalSpeechSetupFailure {
    std::optional<ipc::ParakeetWorkerFailureCause> cause;

    // The cause a failed setup ends with: the worker's own account of its
    // installation, a setup that ran out of its time (the connection), or
    // nothing.
    static LocalSpeechSetupFailure from(const std::exception_ptr& error);

    std::string localizedDescription(InterfaceLanguage language) const;

    bool operator==(const LocalSpeechSetupFailure&) const = default;
};

} // namespace velmora
