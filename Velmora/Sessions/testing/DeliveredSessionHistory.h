#pragma once

#include "platform/foundation/Date.h"
#include "platform/foundation/Uuid.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

// A dictation history as weeks of use leave it: sessions delivered into
// other programs, each a folder named by its id holding its record and its
// two transcripts, written as the session store writes them (its encoder,
// file names and modes; no recording, since every new recording reclaims
// the delivered ones' audio). The sessions end a minute before `now` and
// are spread evenly over the last five days, so that retention keeps them
// all. Nothing is flushed to the drive: it is a fixture, fast enough to
// write 50,000 sessions in seconds.
class DeliveredSessionHistory {
public:
    struct Session {
        platform::foundation::Uuid id;
        std::string finalTranscript;
        platform::foundation::Date updatedAt;
    };

    // Days the sessions are spread over.
    static constexpr double spanSeconds = 5 * 86400;
    // The transcripts of this many sessions are all different.
    static constexpr std::size_t distinctTranscripts = 76800;

    // Writes `count` sessions below `root` (the store's own root, made
    // private where it is missing). Throws platform::foundation::PosixError
    // when a folder or file cannot be made, EEXIST among them.
    static DeliveredSessionHistory write(const std::filesystem::path& root, std::size_t count,
                                         platform::foundation::Date now = platform::foundation::Date::now());

    // The transcript of the session `newerOnes` sessions younger than it:
    // a sentence or two as people dictate them.
    static std::string transcript(std::size_t newerOnes);

    // Newest first, as the history lists them.
    const std::vector<Session>& sessions() const { return sessions_; }

private:
    std::vector<Session> sessions_;
};

} // namespace velmora::testing
