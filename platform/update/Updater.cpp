#include "platform/update/Updater.h"

#include "platform/update/Appcast.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/DomainError.h"
#include "platform/net/URLSession.h"

#include <exception>

namespace platform::update {

namespace {

std::optional<std::string> stringValue(const foundation::JsonValue::Object& object, std::string_view key) {
    const auto found = object.find(std::string(key));
    if (found == object.end()) return std::nullopt;
    if (const std::string* text = found->second.asString(); text && !text->empty()) return *text;
    return std::nullopt;
}

// Only https protects the answer on its way; plain http is accepted for a
// loopback address, which never leaves the machine.
bool isAcceptableFeedAddress(const net::URL& url) {
    return url.scheme() == "https" || (url.scheme() == "http" && url.hasLoopbackHost());
}

} // namespace

FeedTransferLimits FeedTransferLimits::standard() {
    // A feed is a small document; anything much larger is not one. Even
    // this much arrives in moments on any working connection, so a feed
    // slower than 4 KiB in 30 s, or a check longer than a minute, has a
    // server or a way to it that does not work.
    return FeedTransferLimits{std::size_t{1} << 20, net::MinimumTransferRate{4096, 30}, 60};
}

Updater::Updater(foundation::JsonValue::Object hostBundleInfo, std::shared_ptr<UserDriver> userDriver,
                 UpdaterDelegate* delegate, std::shared_ptr<foundation::UserDefaults> defaults,
                 FeedTransferLimits limits)
    : hostBundleInfo_(std::move(hostBundleInfo)), userDriver_(std::move(userDriver)), delegate_(delegate),
      defaults_(std::move(defaults)), limits_(limits),
      queue_(std::make_unique<dispatch::SerialQueue>("com.velmora.app.updater")) {}

Updater::~Updater() {
    stopping_.request_stop();
    queue_.reset();
}

void Updater::startUpdater() {
    started_ = true;
}

std::optional<std::string> Updater::clearFeedURLFromUserDefaults() {
    if (!defaults_) return std::nullopt;
    std::optional<std::string> previous = defaults_->string(UpdaterKeys::feedURL);
    defaults_->removeObject(UpdaterKeys::feedURL);
    return previous;
}

std::optional<std::string> Updater::feedURL() const {
    if (defaults_) {
        if (std::optional<std::string> stored = defaults_->string(UpdaterKeys::feedURL); stored && !stored->empty()) {
            return stored;
        }
    }
    return stringValue(hostBundleInfo_, UpdaterKeys::feedURL);
}

void Updater::checkForUpdates() {
    if (!started_) return;
    ++checks_;
    const std::set<std::string> allowed = delegate_ ? delegate_->allowedChannels(*this) : std::set<std::string>{};
    queue_->async([this, feed = feedURL(), allowed] { check(feed, allowed); });
}

void Updater::waitUntilIdle() {
    queue_->sync([] {});
}

void Updater::check(const std::optional<std::string>& feed, const std::set<std::string>& allowedChannels) {
    if (!feed) {
        userDriver_->showUpdaterError("No update feed is configured.");
        return;
    }
    const std::optional<net::URL> url = net::URL::parse(*feed);
    if (!url || !isAcceptableFeedAddress(*url)) {
        userDriver_->showUpdaterError("The update feed address \"" + *feed + "\" is not an https address.");
        return;
    }
    const std::string current = stringValue(hostBundleInfo_, UpdaterKeys::version).value_or("0");
    try {
        net::URLRequest request(*url, 30);
        request.setValue("application/json", "Accept");
        request.minimumTransferRate = limits_.minimumRate;
        request.transferTimeout = limits_.seconds;
        std::optional<net::URLSession::DataResponse> fetched;
        try {
            fetched = net::URLSession().data(request, stopping_.get_token(), limits_.maximumBytes);
        } catch (const foundation::DomainError& error) {
            if (error.domain() != foundation::ErrorDomain::url ||
                error.code() != foundation::URLErrorCode::dataLengthExceedsMaximum)
                throw;
            userDriver_->showUpdaterError("The update feed is too large.");
            return;
        }
        const net::URLSession::DataResponse& answer = *fetched;
        if (!isAcceptableFeedAddress(answer.response.url)) {
            userDriver_->showUpdaterError("The update feed was redirected to an address that is not https.");
            return;
        }
        if (answer.response.statusCode != 200) {
            userDriver_->showUpdaterError("The update feed answered with status " +
                                          std::to_string(answer.response.statusCode) + ".");
            return;
        }
        std::optional<AppcastItem> newest;
        for (const AppcastItem& item : Appcast::parse(answer.data)) {
            if (item.channel && allowedChannels.count(*item.channel) == 0) continue;
            if (Appcast::compareVersions(item.version, current) <= 0) continue;
            if (!newest || Appcast::compareVersions(item.version, newest->version) > 0) newest = item;
        }
        if (newest) {
            userDriver_->showUpdateFound(*newest);
        } else {
            userDriver_->showUpdateNotFound();
        }
    } catch (const std::exception& error) {
        userDriver_->showUpdaterError(error.what());
    }
}

} // namespace platform::update
