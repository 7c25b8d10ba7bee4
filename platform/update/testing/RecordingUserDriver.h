#pragma once

#include "platform/update/UserDriver.h"

#include <mutex>
#include <string>
#include <vector>

namespace platform::update::testing {

// Keeps what the updater would have told the user, one line per outcome:
// "found <version>", "none" or "error <description>".
class RecordingUserDriver final : public UserDriver {
public:
    void showUpdateFound(const AppcastItem& item) override { add("found " + item.version); }
    void showUpdateNotFound() override { add("none"); }
    void showUpdaterError(const UpdaterError& error) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            errors_.push_back(error);
        }
        add("error " + error.description);
    }

    std::vector<std::string> outcomes() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return outcomes_;
    }
    // The errors among them, in order.
    std::vector<UpdaterError> errors() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return errors_;
    }

private:
    void add(std::string outcome) {
        std::lock_guard<std::mutex> guard(mutex_);
        outcomes_.push_back(std::move(outcome));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> outcomes_;
    std::vector<UpdaterError> errors_;
};

} // namespace platform::update::testing
