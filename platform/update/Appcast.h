#pragma once

#include "platform/update/AppcastItem.h"

#include <string_view>
#include <vector>

namespace platform::update {

// The update feed: a JSON object whose "items" array lists releases as
// objects with "version" (required), "title", "channel" and
// "releaseNotesURL" (strings). Items without a usable version are skipped:
// a version is at most 64 letters, digits and ".+-_~", since the user and
// the journal are shown it as the feed wrote it.
struct Appcast {
    // Throws std::invalid_argument for text that is not such an object, and
    // for a list of items none of which has a usable version.
    static std::vector<AppcastItem> parse(std::string_view json);

    // Compares dotted versions ("1.10.2" > "1.9"): numeric pieces as
    // numbers, other pieces as text, missing pieces as 0. Answers <0, 0, >0.
    static int compareVersions(std::string_view left, std::string_view right);

    static bool isUsableVersion(std::string_view version);
};

} // namespace platform::update
