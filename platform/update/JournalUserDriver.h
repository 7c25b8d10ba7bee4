#pragma once

#include "platform/update/UserDriver.h"

namespace platform::update {

// Writes what a check found to the system journal, the feed's texts
// filtered to a short line of printable characters; the application's
// interface shows the outcome besides.
class JournalUserDriver final : public UserDriver {
public:
    void showUpdateFound(const AppcastItem& item) override;
    void showUpdateNotFound() override;
    void showUpdaterError(const UpdaterError& error) override;
};

} // namespace platform::update
