#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Kept free of the sd-bus header: its types are only forward-declared.
struct sd_bus;
struct sd_bus_message;

namespace platform::input {

struct PortalEntry;

// A value as a portal sends it: a truth value, a whole number (of any
// width), a text (strings and object paths), a list (arrays and
// structures) or a dictionary with text keys. Variants are unwrapped.
struct PortalValue {
    enum class Kind { none, boolean, number, text, list, dictionary };
    Kind kind = Kind::none;
    bool boolean = false;
    std::int64_t number = 0;
    std::string text;
    std::vector<PortalValue> items;
    std::vector<PortalEntry> entries;

    // The entry `key` of a dictionary; nothing for a missing key or another
    // kind of value.
    const PortalValue* find(std::string_view key) const;
    // The entry `key` as a text or a number, when it is one.
    std::optional<std::string> textEntry(std::string_view key) const;
    std::optional<std::int64_t> numberEntry(std::string_view key) const;
};

struct PortalEntry {
    std::string key;
    PortalValue value;
};

// One connection to the session bus for talking to the desktop portal,
// served by a thread of its own: every use of the connection happens on
// that thread, so callers post work to it and every handler runs there.
// The portal's answers count only from the process that owns its name, so
// another client of the bus cannot pose as the desktop.
class PortalBus {
public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* objectPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* sessionInterface = "org.freedesktop.portal.Session";
    // The answers of a request: granted, cancelled by the user, failed.
    static constexpr std::uint32_t responseSuccess = 0;
    static constexpr std::uint32_t responseCancelled = 1;
    static constexpr std::uint32_t responseFailed = 2;

    // Appends a call's arguments; answers a negative errno on failure.
    using Arguments = std::function<int(sd_bus_message*)>;
    // A request's arguments, which put the given token into their options
    // as "handle_token".
    using RequestArguments = std::function<int(sd_bus_message*, const std::string& handleToken)>;
    // The reply, or null and the error's text.
    using ReplyHandler = std::function<void(sd_bus_message* reply, const std::string& error)>;
    using ResponseHandler = std::function<void(std::uint32_t response, const PortalValue& results)>;
    // The signal, positioned at its first argument.
    using SignalHandler = std::function<void(sd_bus_message*)>;

    // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS, else the
    // user's runtime folder). Throws InputError noDisplay when it cannot.
    PortalBus();
    // Runs what was posted, sends what is queued and stops the thread; no
    // handler runs after it returns.
    ~PortalBus();
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    // Runs `task` on the bus thread, in posting order.
    void post(std::function<void()> task);

    // The rest is for the bus thread only.

    // Whether the portal offers `interface` (it answers that interface's
    // version within `limit`, starting on demand), and learns who the
    // portal is. False also when the connection is gone.
    bool offers(const char* interface, std::chrono::milliseconds limit);
    // Calls `member` on the portal at `path`; the reply goes to `done`.
    void call(const std::string& path, const char* interface, const char* member, const Arguments& arguments,
              ReplyHandler done);
    // A portal request: the call, whose answer is the Response signal of
    // its request object; `done` receives it once, or responseFailed when
    // the call itself failed.
    void request(const char* interface, const char* member, const RequestArguments& arguments, ResponseHandler done);
    // Creates a session of `interface`: `done` receives the answer and the
    // session's object path (empty unless granted).
    void createSession(const char* interface,
                       std::function<void(std::uint32_t response, const std::string& handle)> done);
    // Calls `handler` for every signal `member` of `interface` that the
    // portal sends from `path`, until unsubscribed; answers the
    // subscription's number.
    std::uint64_t subscribe(const std::string& path, const char* interface, const char* member, SignalHandler handler);
    void unsubscribe(std::uint64_t subscription);
    // A token no other request or session of this connection uses.
    std::string newToken();
    // Called once, on the bus thread, when the connection goes away.
    void setOnLost(std::function<void()> onLost) { onLost_ = std::move(onLost); }
    bool isConnected() const { return !lost_; }

    // Reads the value at the message's position, whatever its type.
    static int readValue(sd_bus_message* message, PortalValue& value);
    // Appends an "a{sv}" of texts, numbers (sent as "u") and truth values.
    struct Option {
        std::string key;
        char type = 's';
        std::string text;
        std::uint32_t number = 0;
    };
    static int appendOptions(sd_bus_message* message, const std::vector<Option>& options);

private:
    struct Subscription;

    void run();
    void markLost();
    std::string requestPath(const std::string& token) const;

    sd_bus* bus_ = nullptr;
    int wakeFd_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;

    // Bus-thread state.
    bool lost_ = false;
    std::string portalOwner_;
    std::uint64_t nextToken_ = 0;
    std::uint64_t nextSubscription_ = 0;
    std::vector<std::unique_ptr<Subscription>> subscriptions_;
    std::function<void()> onLost_;
};

// One answer handed from the bus thread to a caller that waits for it.
template <typename T>
class PortalAnswer {
public:
    void set(T value) {
        {
            std::lock_guard guard(lock_);
            if (value_) return;
            value_ = std::move(value);
        }
        changed_.notify_all();
    }
    // The answer once given, or nothing after `limit`.
    std::optional<T> wait(std::chrono::milliseconds limit) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, limit, [&] { return value_.has_value(); });
        return value_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<T> value_;
};

} // namespace platform::input
