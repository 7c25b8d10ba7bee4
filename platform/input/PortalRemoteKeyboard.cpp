#include "platform/input/PortalRemoteKeyboard.h"

#include "platform/input/PortalBus.h"

#include <systemd/sd-bus.h>

#include <condition_variable>
#include <mutex>

namespace platform::input {
namespace {

constexpr std::uint32_t keyboardDevice = 1;
// The desktop keeps the permission until the user revokes it.
constexpr std::uint32_t persistUntilRevoked = 2;
constexpr std::uint32_t keyPressed = 1;
constexpr std::uint32_t keyReleased = 0;
// The portal acknowledges each key event at once.
constexpr std::chrono::seconds keyEventLimit{3};

} // namespace

struct PortalRemoteKeyboard::Session {
    PortalBus* bus = nullptr;
    std::string restoreToken;
    std::function<void(const std::string&)> onRestoreToken;

    // Read from any thread.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    State state = State::starting;
    std::string detail;
    // Bus thread only.
    std::string handle;

    void settle(State next, std::string why = {}) {
        {
            std::lock_guard guard(lock);
            // A refusal or failure is final; a ready session may still close.
            if (state == State::refused || state == State::failed) return;
            state = next;
            detail = std::move(why);
        }
        changed.notify_all();
    }

    static void settleOnFailure(const std::shared_ptr<Session>& self, std::uint32_t response, const char* step) {
        if (response == PortalBus::responseCancelled)
            return self->settle(State::refused, std::string(step) + " declined");
        self->settle(State::failed, std::string(step) + " failed");
    }

    void start(const std::shared_ptr<Session>& self) {
        if (!bus->offers(interfaceName, std::chrono::seconds(5))) {
            return settle(State::failed, "the desktop portal offers no remote desktop");
        }
        bus->createSession(interfaceName, [self](std::uint32_t response, const std::string& handle) {
            if (response != PortalBus::responseSuccess) return settleOnFailure(self, response, "the session");
            if (handle.empty()) return self->settle(State::failed, "the portal named no session");
            self->handle = handle;
            std::weak_ptr<Session> weak = self;
            self->bus->subscribe(self->handle, PortalBus::sessionInterface, "Closed", [weak](sd_bus_message*) {
                if (auto session = weak.lock()) {
                    session->handle.clear();
                    session->settle(State::failed, "the desktop closed the session");
                }
            });
            self->selectKeyboard(self);
        });
    }

    void selectKeyboard(const std::shared_ptr<Session>& self) {
        bus->request(
            interfaceName, "SelectDevices",
            [this](sd_bus_message* message, const std::string& handleToken) {
                std::vector<PortalBus::Option> options = {{"handle_token", 's', handleToken},
                                                          {"types", 'u', {}, keyboardDevice},
                                                          {"persist_mode", 'u', {}, persistUntilRevoked}};
                if (!restoreToken.empty()) options.push_back({"restore_token", 's', restoreToken});
                int result = sd_bus_message_append(message, "o", handle.c_str());
                if (result >= 0) result = PortalBus::appendOptions(message, options);
                return result;
            },
            [self](std::uint32_t response, const PortalValue&) {
                if (response != PortalBus::responseSuccess) return settleOnFailure(self, response, "the keyboard");
                self->startSession(self);
            });
    }

    void startSession(const std::shared_ptr<Session>& self) {
        bus->request(
            interfaceName, "Start",
            [this](sd_bus_message* message, const std::string& handleToken) {
                int result = sd_bus_message_append(message, "os", handle.c_str(), "");
                if (result >= 0) result = PortalBus::appendOptions(message, {{"handle_token", 's', handleToken}});
                return result;
            },
            [self](std::uint32_t response, const PortalValue& results) {
                if (response != PortalBus::responseSuccess) return settleOnFailure(self, response, "the start");
                if (const auto token = results.textEntry("restore_token"); token && !token->empty()) {
                    self->onRestoreToken(*token);
                }
                if (!(results.numberEntry("devices").value_or(0) & keyboardDevice)) {
                    return self->settle(State::refused, "the desktop lent no keyboard");
                }
                self->settle(State::ready);
            });
    }
};

PortalRemoteKeyboard::PortalRemoteKeyboard(std::string restoreToken,
                                           std::function<void(const std::string&)> onRestoreToken)
    : bus_(std::make_unique<PortalBus>()), session_(std::make_shared<Session>()) {
    session_->bus = bus_.get();
    session_->restoreToken = std::move(restoreToken);
    session_->onRestoreToken = std::move(onRestoreToken);
    bus_->setOnLost([session = session_] { session->settle(State::failed, "the session bus went away"); });
    bus_->post([session = session_] { session->start(session); });
}

PortalRemoteKeyboard::~PortalRemoteKeyboard() {
    bus_->post([session = session_] {
        session->onRestoreToken = [](const std::string&) {};
        if (session->handle.empty()) return;
        session->bus->call(session->handle, PortalBus::sessionInterface, "Close", nullptr,
                           [](sd_bus_message*, const std::string&) {});
    });
    bus_.reset();
}

PortalRemoteKeyboard::State PortalRemoteKeyboard::state() const {
    std::lock_guard guard(session_->lock);
    return session_->state;
}

std::string PortalRemoteKeyboard::failureDetail() const {
    std::lock_guard guard(session_->lock);
    return session_->detail;
}

PortalRemoteKeyboard::State PortalRemoteKeyboard::waitWhileStarting(std::chrono::milliseconds limit) const {
    std::unique_lock guard(session_->lock);
    session_->changed.wait_for(guard, limit, [&] { return session_->state != State::starting; });
    return session_->state;
}

bool PortalRemoteKeyboard::typeCombination(const std::vector<std::uint32_t>& keysyms) {
    if (state() != State::ready) return false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> events;
    for (std::uint32_t keysym : keysyms) events.emplace_back(keysym, keyPressed);
    for (auto key = keysyms.rbegin(); key != keysyms.rend(); ++key) events.emplace_back(*key, keyReleased);

    auto done = std::make_shared<PortalAnswer<bool>>();
    // One event at a time: the frontend handles calls on several threads,
    // so events sent together may reach the desktop in another order (a
    // "v" before its Control is no paste).
    struct Sender {
        std::shared_ptr<Session> session;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> events;
        std::shared_ptr<PortalAnswer<bool>> done;

        void send(std::shared_ptr<Sender> self, std::size_t next) {
            if (next == events.size()) return done->set(true);
            if (session->handle.empty()) return done->set(false);
            const auto [keysym, keyState] = events[next];
            session->bus->call(
                PortalBus::objectPath, interfaceName, "NotifyKeyboardKeysym",
                [&](sd_bus_message* message) {
                    int result = sd_bus_message_append(message, "o", session->handle.c_str());
                    if (result >= 0) result = PortalBus::appendOptions(message, {});
                    if (result >= 0) result = sd_bus_message_append(message, "iu", static_cast<int>(keysym), keyState);
                    return result;
                },
                [self, next](sd_bus_message* reply, const std::string&) {
                    if (!reply) return self->done->set(false);
                    self->send(self, next + 1);
                });
        }
    };
    auto sender = std::make_shared<Sender>(Sender{session_, std::move(events), done});
    bus_->post([sender] { sender->send(sender, 0); });
    return done->wait(keyEventLimit).value_or(false);
}

} // namespace platform::input
