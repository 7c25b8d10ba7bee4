#pragma once

#include <optional>
#include <string>

namespace platform::update {

// Why a check found no answer, as the user is told: what kind of fault it
// was (the interface words it in the user's language) and a description in
// the updater's own words for the journal.
struct UpdaterError {
    enum class Kind {
        // The build names no feed.
        noFeed,
        // The feed's address is neither https nor http to this machine.
        insecureFeedAddress,
        // The server sent the check on to such an address; it was not
        // followed.
        insecureRedirect,
        feedTooLarge,
        // Slower than the feed's minimum rate, or longer than a check may
        // take.
        feedTooSlow,
        // A status other than 200; `status` says which.
        httpStatus,
        // No feed the updater can read: not JSON, no item list, a bad
        // answer of the server.
        unreadableFeed,
        // No connection to the server (name, connection, security).
        unreachable,
        // The server took the connection and the request, and sent no
        // answer in time.
        noAnswer,
        // The updater went away during the check.
        cancelled,
        other,
    };

    Kind kind = Kind::other;
    std::string description;
    std::optional<int> status = std::nullopt;

    bool operator==(const UpdaterError&) const = default;
};

} // namespace platform::update
