#include "platform/update/Updater.h"

#include "platform/update/Appcast.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/DomainError.h"
#include "platform/net/ConnectionFailure.h"
#include "platform/net/LimitedBodyReceiver.h"
#include "platform/net/RedirectRefusedError.h"
#include "platform/net/URLSession.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>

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
    using Kind = UpdaterError::Kind;
    const auto fail = [this](Kind kind, std::string description, std::optional<int> status = std::nullopt) {
        userDriver_->showUpdaterError(UpdaterError{kind, std::move(description), status});
    };
    if (!feed) return fail(Kind::noFeed, "No update feed is configured.");
    const std::optional<net::URL> url = net::URL::parse(*feed);
    if (!url || !isAcceptableFeedAddress(*url)) {
        return fail(Kind::insecureFeedAddress, "The update feed address \"" + *feed + "\" is not an https address.");
    }
    const std::string current = stringValue(hostBundleInfo_, UpdaterKeys::version).value_or("0");
    net::URLRequest request(*url, 30);
    request.setValue("application/json", "Accept");
    request.minimumTransferRate = limits_.minimumRate;
    request.transferTimeout = limits_.seconds;
    // Every hop is held to the rule of the feed's own address before it is
    // followed, so a feed sent on to plain http elsewhere never reaches
    // that host.
    request.allowsRedirect = isAcceptableFeedAddress;
    // The receiver, not a plain fetch, so that a failure still tells
    // whether the server had answered.
    const auto maximumBytes = static_cast<std::int64_t>(
        std::min<std::size_t>(limits_.maximumBytes, std::numeric_limits<std::int64_t>::max()));
    std::string body;
    auto receiver = std::make_shared<net::LimitedBodyReceiver>(maximumBytes, [&body](std::string_view bytes) {
        body.append(bytes);
        return true;
    });
    {
        const std::shared_ptr<net::URLSessionDataTask> task = net::URLSession().dataTask(request, receiver);
        receiver->setTask(task);
        std::stop_callback onStop(stopping_.get_token(), [&task] { task->cancel(); });
        task->resume();
        task->waitUntilFinished();
    }
    if (!receiver->completed()) return fail(Kind::cancelled, "cancelled");
    if (receiver->exceededLimit()) return fail(Kind::feedTooLarge, "The update feed is too large.");
    if (const std::exception_ptr& failure = receiver->error()) {
        // A time-out once the server answers means the feed came too
        // slowly; before, it means the server took the request and never
        // answered, or, without a connection, that it was never reached.
        const bool answered = receiver->response().has_value();
        const Kind timedOut = answered                  ? Kind::feedTooSlow
                              : receiver->requestSent() ? Kind::noAnswer
                                                        : Kind::unreachable;
        try {
            std::rethrow_exception(failure);
        } catch (const net::RedirectRefusedError&) {
            return fail(Kind::insecureRedirect, "The update feed was redirected to an address that is not https.");
        } catch (const net::TransferStalledError& error) {
            return fail(timedOut, error.what());
        } catch (const foundation::DomainError& error) {
            if (error.domain() != foundation::ErrorDomain::url) return fail(Kind::other, error.what());
            const long code = error.code();
            if (code == foundation::URLErrorCode::timedOut) return fail(timedOut, error.what());
            if (code == foundation::URLErrorCode::cancelled) return fail(Kind::cancelled, error.what());
            if (code == foundation::URLErrorCode::badServerResponse) return fail(Kind::unreadableFeed, error.what());
            if (net::isConnectionFailure(code)) return fail(Kind::unreachable, error.what());
            return fail(Kind::other, error.what());
        } catch (const std::exception& error) {
            return fail(Kind::other, error.what());
        }
    }
    if (!receiver->response()) return fail(Kind::unreadableFeed, "The server returned a bad response. (no response)");
    const net::URLSession::DataResponse answer{std::move(body), std::move(*receiver->response())};
    // Each hop was judged before it was followed; the final address is
    // judged as well, whatever took the transfer there.
    if (!isAcceptableFeedAddress(answer.response.url)) {
        return fail(Kind::insecureRedirect, "The update feed was redirected to an address that is not https.");
    }
    if (answer.response.statusCode != 200) {
        return fail(Kind::httpStatus,
                    "The update feed answered with status " + std::to_string(answer.response.statusCode) + ".",
                    answer.response.statusCode);
    }
    std::vector<AppcastItem> items;
    try {
        items = Appcast::parse(answer.data);
    } catch (const std::invalid_argument& error) {
        return fail(Kind::unreadableFeed, error.what());
    }
    std::optional<AppcastItem> newest;
    for (const AppcastItem& item : items) {
        if (item.channel && allowedChannels.count(*item.channel) == 0) continue;
        if (Appcast::compareVersions(item.version, current) <= 0) continue;
        if (!newest || Appcast::compareVersions(item.version, newest->version) > 0) newest = item;
    }
    if (newest) {
        userDriver_->showUpdateFound(*newest);
    } else {
        userDriver_->showUpdateNotFound();
    }
}

} // namespace platform::update
