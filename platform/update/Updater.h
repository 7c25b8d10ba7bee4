#pragma once

#include "platform/foundation/JsonValue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/MinimumTransferRate.h"
#include "platform/update/UpdaterDelegate.h"
#include "platform/update/UserDriver.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace platform::dispatch {
class SerialQueue;
}

namespace platform::update {

// Keys of the host's information dictionary (and of the user defaults,
// for the feed address) that the updater reads.
struct UpdaterKeys {
    // The running version, dotted ("1.4.2").
    static constexpr std::string_view version = "VelmoraVersion";
    // The feed's address; https, or http to a loopback address.
    static constexpr std::string_view feedURL = "VelmoraUpdateFeedURL";
};

// How much of a feed a check takes, and how slowly and how long. Tests
// shorten them; the program keeps the standard ones.
struct FeedTransferLimits {
    // A longer feed is refused as it arrives, never held whole.
    std::size_t maximumBytes = 0;
    // A feed that arrives more slowly is ended.
    net::MinimumTransferRate minimumRate;
    // The whole check, connection included.
    double seconds = 0;

    static FeedTransferLimits standard();
};

// Checks the configured update feed and tells the user whether a newer
// version exists. It only ever fetches the feed: it downloads, installs and
// runs nothing, since the system's package manager installs updates.
// Checks run one at a time on a thread of the updater's own.
class Updater {
public:
    // `defaults` may hold a feed address that takes the place of the
    // host's; none reads no defaults.
    Updater(foundation::JsonValue::Object hostBundleInfo, std::shared_ptr<UserDriver> userDriver,
            UpdaterDelegate* delegate, std::shared_ptr<foundation::UserDefaults> defaults,
            FeedTransferLimits limits = FeedTransferLimits::standard());
    // Cancels the transfers of the check under way and of those still
    // queued, and waits for them to end.
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Checks are accepted only once started.
    void startUpdater();
    bool sessionStarted() const { return started_; }

    // A check the user asked for. Returns at once; the user driver hears the
    // outcome. Each call makes one check, also while another is queued.
    void checkForUpdates();
    // Checks asked for since creation.
    int userInitiatedChecks() const { return checks_; }

    // Removes a feed address stored in the user defaults; answers the
    // address it held.
    std::optional<std::string> clearFeedURLFromUserDefaults();
    // The address checks use: the stored one, else the host's.
    std::optional<std::string> feedURL() const;
    const foundation::JsonValue::Object& hostBundleInfo() const { return hostBundleInfo_; }

    // Blocks until the checks asked for so far have ended.
    void waitUntilIdle();

private:
    void check(const std::optional<std::string>& feed, const std::set<std::string>& allowedChannels);

    foundation::JsonValue::Object hostBundleInfo_;
    std::shared_ptr<UserDriver> userDriver_;
    UpdaterDelegate* delegate_;
    std::shared_ptr<foundation::UserDefaults> defaults_;
    FeedTransferLimits limits_;
    std::atomic<bool> started_{false};
    std::atomic<int> checks_{0};
    std::stop_source stopping_;
    std::unique_ptr<dispatch::SerialQueue> queue_;
};

} // namespace platform::update
