#pragma once

#include "platform/update/AppcastItem.h"
#include "platform/update/UpdaterError.h"

namespace platform::update {

// How the updater tells the user what a check found. Called on the
// updater's own thread.
class UserDriver {
public:
    virtual ~UserDriver() = default;

    virtual void showUpdateFound(const AppcastItem& item) = 0;
    virtual void showUpdateNotFound() = 0;
    virtual void showUpdaterError(const UpdaterError& error) = 0;
};

} // namespace platform::update
