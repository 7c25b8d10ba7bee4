#pragma once

#include <set>
#include <string>

namespace platform::update {

class Updater;

// The application's say in what the updater offers.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    // The channels besides the default one whose releases this build may
    // be offered; asked at the start of each check, on the thread that
    // asked for the check.
    virtual std::set<std::string> allowedChannels(const Updater& updater) = 0;
};

} // namespace platform::update
