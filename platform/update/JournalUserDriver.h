#pragma once

#include "platform/update/UserDriver.h"

namespace platform::update {

// Writes what a check found to the system journal; the application's
// interface puts its own driver in place.
class JournalUserDriver final : public UserDriver {
public:
    void showUpdateFound(const AppcastItem& item) override;
    void showUpdateNotFound() override;
    void showUpdaterError(const std::string& description) override;
};

} // namespace platform::update
