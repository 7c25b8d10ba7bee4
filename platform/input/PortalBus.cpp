/*
 * Runs an sd-bus connection on one thread that alternates between posted tasks, incoming messages
 * and a poll() for more. A portal request is built from a signal subscription at a predicted
 * object path and a method call, and ends once, through the Response signal or a failed call.
 * Message contents are read recursively into PortalValue trees. offers() must have succeeded
 * before signals can arrive, since it learns the sender they are matched against. The task queue
 * and stop flag are shared between threads under lock_; the other connection state belongs to the
 * bus thread while it runs.
 */
#include "platform/input/PortalBus.h"

#include "platform/input/InputError.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::input {
namespace {

constexpr const char* requestInterface = "org.freedesktop.portal.Request";
// Replies the portal gives at once; a request's real answer comes later as
// its Response, which no call timeout bounds.
constexpr std::uint64_t callTimeoutMicroseconds = 25'000'000;

// A bus error gives "name: message", or the name alone. Otherwise the code is taken as an errno of
// either sign, so -ENOTCONN and ENOTCONN read the same.
std::string errorText(const sd_bus_error* error, int code) {
    if (error && error->name)
        return std::string(error->name) + (error->message ? ": " + std::string(error->message) : "");
    return std::strerror(code < 0 ? -code : code);
}

// sd-bus gives its deadlines as absolute CLOCK_MONOTONIC times in microseconds, so run() has to
// compare them with this clock.
std::uint64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// Expects the array to be entered already. Entering an entry returns 0 at the array's end, which
// ends the loop as a success. Number keys become decimal text, 7 giving "7", and a repeated key is
// stored twice.
int readEntries(sd_bus_message* message, const std::string& entrySignature, PortalValue& value) {
    value.kind = PortalValue::Kind::dictionary;
    int result;
    while ((result = sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, entrySignature.c_str())) > 0) {
        PortalValue key;
        PortalEntry entry;
        if ((result = PortalBus::readValue(message, key)) < 0) return result;
        entry.key = key.kind == PortalValue::Kind::text ? key.text : std::to_string(key.number);
        if ((result = PortalBus::readValue(message, entry.value)) < 0) return result;
        if ((result = sd_bus_message_exit_container(message)) < 0) return result;
        value.entries.push_back(std::move(entry));
    }
    return result;
}

} // namespace

// The first entry wins when a key is repeated. The pointer leads into `entries`, so it holds only
// while this value lives unchanged.
const PortalValue* PortalValue::find(std::string_view key) const {
    if (kind != Kind::dictionary) return nullptr;
    for (const PortalEntry& entry : entries) {
        if (entry.key == key) return &entry.value;
    }
    return nullptr;
}

std::optional<std::string> PortalValue::textEntry(std::string_view key) const {
    const PortalValue* found = find(key);
    // No conversion takes place: a number 5 under `key` counts as missing here.
    if (!found || found->kind != Kind::text) return std::nullopt;
    return found->text;
}

std::optional<std::int64_t> PortalValue::numberEntry(std::string_view key) const {
    const PortalValue* found = find(key);
    if (!found || found->kind != Kind::number) return std::nullopt;
    return found->number;
}

// Its address is the slot's userdata, so it is held by unique_ptr and stays put when the vector
// grows. Destroying it releases the slot, which ends the match.
struct PortalBus::Subscription {
    std::uint64_t number = 0;
    sd_bus_slot* slot = nullptr;
    SignalHandler handler;

    ~Subscription() {
        if (slot) sd_bus_slot_unref(slot);
    }
};

PortalBus::PortalBus() {
    if (sd_bus_open_user(&bus_) < 0) {
        bus_ = nullptr;
        throw InputError(InputError::Kind::noDisplay, -1, "cannot connect to the session bus");
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, because run() uses the bus and the wake descriptor at once.
    thread_ = std::thread([this] { run(); });
}

PortalBus::~PortalBus() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    // This thread may touch the bus only after the join. The subscriptions go next, while the
    // connection their slots belong to still exists.
    thread_.join();
    subscriptions_.clear();
    // Sends what the last tasks queued (a session's Close) before closing.
    sd_bus_flush_close_unref(bus_);
    ::close(wakeFd_);
}

void PortalBus::post(std::function<void()> task) {
    {
        std::lock_guard guard(lock_);
        tasks_.push_back(std::move(task));
    }
    // The eventfd keeps its count until it is read, so a task posted between the loop's swap and
    // its poll() still wakes the thread. Several posts may share one wake-up.
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

void PortalBus::run() {
    while (true) {
        std::deque<std::function<void()>> tasks;
        bool stopping;
        {
            std::lock_guard guard(lock_);
            // Swapping the queue out lets tasks run without the lock, so they can call post()
            // themselves.
            tasks.swap(tasks_);
            stopping = stopping_;
        }
        for (auto& task : tasks) task();
        if (stopping) {
            std::lock_guard guard(lock_);
            // A task may post another, such as the unsubscribe at a request's end, so the thread
            // leaves only when a round has left nothing behind.
            if (tasks_.empty()) return;
            continue;
        }
        int timeout = -1;
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
        if (!lost_) {
            int processed;
            do {
                // sd-bus may hold messages it has already read from the socket, which poll() would
                // not report, so everything pending is handled before waiting.
                processed = sd_bus_process(bus_, nullptr);
            } while (processed > 0);
            if (processed < 0) {
                markLost();
                continue;
            }
            fds[1].fd = sd_bus_get_fd(bus_);
            fds[1].events = static_cast<short>(std::max(sd_bus_get_events(bus_), 0));
            std::uint64_t until = 0;
            if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
                const std::uint64_t now = monotonicMicroseconds();
                // Rounded up so that the wait does not end early: 2500 µs left gives 3 ms, while
                // rounding 500 µs down to 0 would make the loop spin. A wait cut off at 60000 ms
                // is simply computed anew on the next turn.
                timeout = until <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now) / 1000 + 1, 60000));
            }
        }
        // After a loss only the wake descriptor is watched, so posted tasks still run and the
        // destructor can still stop the thread.
        const int ready = ::poll(fds, lost_ ? 1 : 2, timeout);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t drained = 0;
            [[maybe_unused]] auto read = ::read(wakeFd_, &drained, sizeof drained);
        }
        if (!lost_ && ready > 0 && (fds[1].revents & (POLLHUP | POLLERR))) {
            // Whatever is still readable is handled before the loss counts.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            markLost();
        }
    }
}

void PortalBus::markLost() {
    if (lost_) return;
    // Set before the handler runs, so that it finds isConnected() false and its own calls fail at
    // once.
    lost_ = true;
    if (onLost_) onLost_();
}

std::string PortalBus::newToken() {
    return "velmora" + std::to_string(++nextToken_);
}

std::string PortalBus::requestPath(const std::string& token) const {
    const char* unique = nullptr;
    std::string sender;
    // Portals build request paths from the caller's unique name without its colon and with dots
    // replaced: ":1.42" becomes "1_42", and the path ends in "/request/1_42/" plus the token.
    if (sd_bus_get_unique_name(bus_, &unique) >= 0 && unique) sender = unique + (unique[0] == ':' ? 1 : 0);
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(objectPath) + "/request/" + sender + "/" + token;
}

// Blocks the bus thread while waiting, so posted tasks are held up meanwhile. The version number
// is not looked at; a reply without an error is enough.
bool PortalBus::offers(const char* interface, std::chrono::milliseconds limit) {
    if (lost_) return false;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result =
        sd_bus_message_new_method_call(bus_, &call, service, objectPath, "org.freedesktop.DBus.Properties", "Get");
    if (result >= 0) result = sd_bus_message_append(call, "ss", interface, "version");
    if (result >= 0)
        result = sd_bus_call(bus_, call, static_cast<std::uint64_t>(limit.count()) * 1000u, &error, &reply);
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (result < 0) return false;
    // Asked after the first good answer, when a portal started on demand already owns its name,
    // and then kept for later subscriptions.
    if (portalOwner_.empty()) {
        // Signals are taken only from the process that answered.
        const char* owner = nullptr;
        result = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetNameOwner", &error, &reply, "s", service);
        if (result >= 0) result = sd_bus_message_read(reply, "s", &owner);
        if (result >= 0 && owner) portalOwner_ = owner;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    return !portalOwner_.empty();
}

// `arguments` runs before this returns, so it may capture locals by reference. When the call
// cannot be sent, `done` runs before the return too, so the caller's state must be ready by then.
void PortalBus::call(const std::string& path, const char* interface, const char* member, const Arguments& arguments,
                     ReplyHandler done) {
    sd_bus_message* message = nullptr;
    int result =
        lost_ ? -ENOTCONN : sd_bus_message_new_method_call(bus_, &message, service, path.c_str(), interface, member);
    if (result >= 0 && arguments) result = arguments(message);
    auto handler = std::make_unique<ReplyHandler>(std::move(done));
    sd_bus_slot* slot = nullptr;
    if (result >= 0) {
        result = sd_bus_call_async(
            bus_, &slot, message,
            [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
                auto& handler = *static_cast<ReplyHandler*>(userdata);
                if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
                    handler(nullptr, errorText(error, sd_bus_message_get_errno(reply)));
                } else {
                    // The reply is only lent to the handler; one that needs it later must take its
                    // own reference.
                    handler(reply, {});
                }
                return 0;
            },
            handler.get(), callTimeoutMicroseconds);
    }
    sd_bus_message_unref(message);
    if (result < 0) {
        (*handler)(nullptr, errorText(nullptr, result));
        return;
    }
    // The slot frees the handler once the reply came or the bus closed.
    sd_bus_slot_set_destroy_callback(slot, [](void* userdata) { delete static_cast<ReplyHandler*>(userdata); });
    sd_bus_slot_set_floating(slot, 1);
    // The slot owns the handler from here on; until the send succeeded, the unique_ptr freed it on
    // failure.
    handler.release();
}

std::uint64_t PortalBus::subscribe(const std::string& path, const char* interface, const char* member,
                                   SignalHandler handler) {
    auto subscription = std::make_unique<Subscription>();
    subscription->number = ++nextSubscription_;
    subscription->handler = std::move(handler);
    // Without a known portal owner, or after a loss, no match is added. The caller still gets a
    // number that unsubscribe() accepts, but the handler never runs.
    if (!lost_ && !portalOwner_.empty()) {
        sd_bus_match_signal_async(
            bus_, &subscription->slot, portalOwner_.c_str(), path.c_str(), interface, member,
            [](sd_bus_message* message, void* userdata, sd_bus_error*) {
                static_cast<Subscription*>(userdata)->handler(message);
                return 0;
            },
            nullptr, subscription.get());
    }
    const std::uint64_t number = subscription->number;
    subscriptions_.push_back(std::move(subscription));
    return number;
}

void PortalBus::unsubscribe(std::uint64_t subscription) {
    // An unknown number removes nothing. A subscription's own handler must not call this for
    // itself, as it would destroy the function being executed.
    std::erase_if(subscriptions_, [&](const auto& held) { return held->number == subscription; });
}

void PortalBus::request(const char* interface, const char* member, const RequestArguments& arguments,
                        ResponseHandler done) {
    struct Pending {
        ResponseHandler done;
        std::uint64_t subscription = 0;
        bool answered = false;
    };
    // Shared by the signal handler and the reply handler, which may run in either order, so it
    // lives until both are gone.
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    // Ends the request once; the subscription goes on the next turn, not
    // from inside its own handler.
    auto finish = [this, pending](std::uint32_t response, const PortalValue& results) {
        if (pending->answered) return;
        pending->answered = true;
        post([this, subscription = pending->subscription] { unsubscribe(subscription); });
        pending->done(response, results);
    };
    auto onResponse = [finish](sd_bus_message* message) {
        std::uint32_t response = PortalBus::responseFailed;
        PortalValue results;
        // An unreadable response code counts as a failure, while unreadable results are only
        // emptied and the code stands.
        if (sd_bus_message_read(message, "u", &response) < 0) response = PortalBus::responseFailed;
        if (readValue(message, results) < 0) results = {};
        finish(response, results);
    };
    const std::string token = newToken();
    const std::string predicted = requestPath(token);
    // In place before the call goes out, so no answer can come too early.
    pending->subscription = subscribe(predicted, requestInterface, "Response", onResponse);
    call(
        objectPath, interface, member, [&](sd_bus_message* message) { return arguments(message, token); },
        [this, pending, predicted, finish, onResponse](sd_bus_message* reply, const std::string&) {
            const char* handle = nullptr;
            if (!reply || sd_bus_message_read(reply, "o", &handle) < 0 || !handle) {
                finish(responseFailed, {});
                return;
            }
            // If the Response overtook this reply, the request is over and its unsubscribe already
            // posted, so a new subscription would never be removed.
            if (predicted != handle && !pending->answered) {
                // A portal that chose its own path for the request.
                unsubscribe(pending->subscription);
                pending->subscription = subscribe(handle, requestInterface, "Response", onResponse);
            }
        });
}

void PortalBus::createSession(const char* interface,
                              std::function<void(std::uint32_t response, const std::string& handle)> done) {
    // Session and request draw from the same counter: on a fresh connection the session's token
    // ends in 1 and the request's in 2.
    const std::string sessionToken = newToken();
    request(
        interface, "CreateSession",
        [&](sd_bus_message* message, const std::string& handleToken) {
            return appendOptions(message,
                                 {{"handle_token", 's', handleToken}, {"session_handle_token", 's', sessionToken}});
        },
        [done = std::move(done)](std::uint32_t response, const PortalValue& results) {
            // A grant without a text "session_handle" also gives an empty handle, so `done` should
            // look at both values.
            const std::string handle =
                response == responseSuccess ? results.textEntry("session_handle").value_or("") : "";
            done(response, handle);
        });
}

// Reads one complete value and moves the message past it. A message with nothing left gives
// -EBADMSG. Pass a fresh value, since only the fields of the kind found are set.
int PortalBus::readValue(sd_bus_message* message, PortalValue& value) {
    char type = 0;
    const char* contents = nullptr;
    int result = sd_bus_message_peek_type(message, &type, &contents);
    if (result <= 0) return result < 0 ? result : -EBADMSG;
    switch (type) {
    case SD_BUS_TYPE_BOOLEAN: {
        // sd-bus stores a boolean as a whole int, so a bool would be too small to read into.
        int flag = 0;
        result = sd_bus_message_read_basic(message, type, &flag);
        value.kind = PortalValue::Kind::boolean;
        value.boolean = flag != 0;
        return result;
    }
    case SD_BUS_TYPE_BYTE: {
        std::uint8_t number = 0;
        result = sd_bus_message_read_basic(message, type, &number);
        value.kind = PortalValue::Kind::number;
        value.number = number;
        return result;
    }
    case SD_BUS_TYPE_INT16:
    case SD_BUS_TYPE_UINT16: {
        std::uint16_t number = 0;
        result = sd_bus_message_read_basic(message, type, &number);
        value.kind = PortalValue::Kind::number;
        // The cast restores the sign: the bits 0xFFFF give -1 for an INT16 and 65535 for a UINT16.
        value.number = type == SD_BUS_TYPE_INT16 ? static_cast<std::int16_t>(number) : number;
        return result;
    }
    case SD_BUS_TYPE_INT32:
    case SD_BUS_TYPE_UINT32:
    case SD_BUS_TYPE_UNIX_FD: {
        std::uint32_t number = 0;
        result = sd_bus_message_read_basic(message, type, &number);
        value.kind = PortalValue::Kind::number;
        value.number = type == SD_BUS_TYPE_UINT32 ? number : static_cast<std::int32_t>(number);
        return result;
    }
    case SD_BUS_TYPE_INT64:
    case SD_BUS_TYPE_UINT64: {
        std::uint64_t number = 0;
        result = sd_bus_message_read_basic(message, type, &number);
        value.kind = PortalValue::Kind::number;
        value.number = static_cast<std::int64_t>(number);
        return result;
    }
    case SD_BUS_TYPE_STRING:
    case SD_BUS_TYPE_OBJECT_PATH:
    case SD_BUS_TYPE_SIGNATURE: {
        const char* text = nullptr;
        result = sd_bus_message_read_basic(message, type, &text);
        value.kind = PortalValue::Kind::text;
        // The characters belong to the message, so they are copied.
        value.text = text ? text : "";
        return result;
    }
    case SD_BUS_TYPE_VARIANT:
    case SD_BUS_TYPE_STRUCT:
    case SD_BUS_TYPE_ARRAY: {
        if ((result = sd_bus_message_enter_container(message, type, contents)) < 0) return result;
        if (type == SD_BUS_TYPE_VARIANT) {
            // Fills the same value instead of a nested one, so a text inside a variant looks like
            // a plain text.
            result = readValue(message, value);
        } else if (type == SD_BUS_TYPE_ARRAY && contents[0] == SD_BUS_TYPE_DICT_ENTRY_BEGIN) {
            // Strips the braces: "{sv}" has 4 characters, so 2 are taken from the second on, which
            // leaves "sv".
            const std::string entry(contents + 1, std::strlen(contents) - 2);
            result = readEntries(message, entry, value);
        } else {
            value.kind = PortalValue::Kind::list;
            // An empty array ends this at once and stays a list without items.
            while (result >= 0 && sd_bus_message_at_end(message, 0) == 0) {
                PortalValue item;
                result = readValue(message, item);
                value.items.push_back(std::move(item));
            }
        }
        if (result < 0) return result;
        return sd_bus_message_exit_container(message);
    }
    default:
        // Nothing a portal answer of ours holds (doubles); passed over.
        return sd_bus_message_skip(message, std::string(1, type).c_str());
    }
}

// Text options may be strings or object paths, as `type` says. A failure leaves containers open,
// so the message must then be dropped, as call() does.
int PortalBus::appendOptions(sd_bus_message* message, const std::vector<Option>& options) {
    int result = sd_bus_message_open_container(message, SD_BUS_TYPE_ARRAY, "{sv}");
    for (const Option& option : options) {
        if (result < 0) return result;
        const char signature[2] = {option.type, 0};
        result = sd_bus_message_open_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv");
        if (result >= 0) result = sd_bus_message_append_basic(message, SD_BUS_TYPE_STRING, option.key.c_str());
        if (result >= 0) result = sd_bus_message_open_container(message, SD_BUS_TYPE_VARIANT, signature);
        if (result >= 0) {
            if (option.type == SD_BUS_TYPE_UINT32) {
                result = sd_bus_message_append_basic(message, option.type, &option.number);
            } else if (option.type == SD_BUS_TYPE_BOOLEAN) {
                // sd-bus reads a whole int through this pointer; a number other than 0 is sent as
                // true.
                const int flag = option.number != 0;
                result = sd_bus_message_append_basic(message, option.type, &flag);
            } else {
                result = sd_bus_message_append_basic(message, option.type, option.text.c_str());
            }
        }
        // Closes the variant and then the dictionary entry, the reverse of the order they were
        // opened in.
        if (result >= 0) result = sd_bus_message_close_container(message);
        if (result >= 0) result = sd_bus_message_close_container(message);
    }
    if (result < 0) return result;
    return sd_bus_message_close_container(message);
}

} // namespace platform::input
