#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"
#include "platform/update/UpdaterError.h"

#include <optional>
#include <string>

namespace velmora {

// Where the latest update check the user asked for stands, as the
// dashboard's update line tells it: under way, a newer version, none, or
// why it failed.
struct VelmoraUpdateCheckOutcome {
    enum class Kind { checking, updateAvailable, upToDate, failed };

    Kind kind = Kind::checking;
    // updateAvailable: the newer version as the feed names it (a short plain
    // version, the updater takes no other).
    std::string version;
    // failed: the kind of fault, and the server's status where it answered
    // with one.
    platform::update::UpdaterError::Kind failure = platform::update::UpdaterError::Kind::other;
    std::optional<int> status;

    static VelmoraUpdateCheckOutcome checking() { return {}; }
    static VelmoraUpdateCheckOutcome updateAvailable(std::string version);
    static VelmoraUpdateCheckOutcome upToDate();
    static VelmoraUpdateCheckOutcome failed(const platform::update::UpdaterError& error);

    // The sentence of the update line, in `language`.
    std::string localizedDescription(InterfaceLanguage language) const;

    bool operator==(const VelmoraUpdateCheckOutcome&) const = default;
};

} // namespace velmora
