#include "platform/input/PortalGlobalShortcut.h"

#include "platform/input/KeyModifiers.h"
#include "platform/input/PortalBus.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace platform::input {
namespace {

using State = PortalShortcutBinding::State;

PortalShortcutBinding failure(std::string detail) {
    return {State::failed, {}, std::move(detail)};
}

} // namespace

// Bus-thread state of the shortcut's portal session.
struct PortalGlobalShortcut::Session {
    PortalBus* bus = nullptr;
    std::string identifier;
    std::string description;
    std::string preferredTrigger;
    EdgeHandler onEdge;
    BindingHandler onBinding;
    std::string handle;
    std::optional<PortalShortcutBinding> reported;

    void report(const PortalShortcutBinding& binding) {
        if (reported == binding) return;
        reported = binding;
        onBinding(binding);
    }

    // The binding the desktop lists for our shortcut, from an
    // "a(sa{sv})" of identifiers and properties.
    PortalShortcutBinding bindingIn(const PortalValue& shortcuts) const {
        for (const PortalValue& shortcut : shortcuts.items) {
            if (shortcut.items.size() < 2 || shortcut.items[0].text != identifier) continue;
            const std::string trigger = shortcut.items[1].textEntry("trigger_description").value_or("");
            if (trigger.empty()) return {State::unbound, {}, {}};
            return {State::bound, trigger, {}};
        }
        return {State::unbound, {}, {}};
    }

    void start(const std::shared_ptr<Session>& self) {
        if (!bus->offers(interfaceName, std::chrono::seconds(5))) {
            return report(failure("the desktop portal offers no global shortcuts"));
        }
        bus->createSession(interfaceName, [self](std::uint32_t response, const std::string& handle) {
            if (response != PortalBus::responseSuccess) {
                return self->report(response == PortalBus::responseCancelled
                                        ? PortalShortcutBinding{State::refused, {}, "session refused"}
                                        : failure("the session could not be created"));
            }
            if (handle.empty()) return self->report(failure("the portal named no session"));
            self->handle = handle;
            self->listen(self);
            self->bind(self);
        });
    }

    void listen(const std::shared_ptr<Session>& self) {
        std::weak_ptr<Session> weak = self;
        for (const char* member : {"Activated", "Deactivated"}) {
            const bool activated = std::strcmp(member, "Activated") == 0;
            bus->subscribe(PortalBus::objectPath, interfaceName, member, [weak, activated](sd_bus_message* message) {
                auto session = weak.lock();
                const char* handle = nullptr;
                const char* shortcut = nullptr;
                if (!session || sd_bus_message_read(message, "os", &handle, &shortcut) < 0) return;
                if (session->handle == handle && session->identifier == shortcut) session->onEdge(activated);
            });
        }
        bus->subscribe(PortalBus::objectPath, interfaceName, "ShortcutsChanged", [weak](sd_bus_message* message) {
            auto session = weak.lock();
            const char* handle = nullptr;
            PortalValue shortcuts;
            if (!session || sd_bus_message_read(message, "o", &handle) < 0 || session->handle != handle) return;
            if (PortalBus::readValue(message, shortcuts) < 0) return;
            session->report(session->bindingIn(shortcuts));
        });
        bus->subscribe(handle, PortalBus::sessionInterface, "Closed", [weak](sd_bus_message*) {
            auto session = weak.lock();
            if (!session) return;
            session->handle.clear();
            session->report(failure("the desktop closed the shortcut's session"));
        });
    }

    void bind(const std::shared_ptr<Session>& self) {
        bus->request(
            interfaceName, "BindShortcuts",
            [this](sd_bus_message* message, const std::string& handleToken) {
                int result = sd_bus_message_append(message, "o", handle.c_str());
                if (result >= 0) result = sd_bus_message_open_container(message, SD_BUS_TYPE_ARRAY, "(sa{sv})");
                if (result >= 0) result = sd_bus_message_open_container(message, SD_BUS_TYPE_STRUCT, "sa{sv}");
                if (result >= 0) result = sd_bus_message_append_basic(message, SD_BUS_TYPE_STRING, identifier.c_str());
                if (result >= 0) {
                    result = PortalBus::appendOptions(
                        message, {{"description", 's', description}, {"preferred_trigger", 's', preferredTrigger}});
                }
                if (result >= 0) result = sd_bus_message_close_container(message);
                if (result >= 0) result = sd_bus_message_close_container(message);
                if (result >= 0) result = sd_bus_message_append(message, "s", "");
                if (result >= 0) result = PortalBus::appendOptions(message, {{"handle_token", 's', handleToken}});
                return result;
            },
            [self](std::uint32_t response, const PortalValue& results) {
                if (response == PortalBus::responseCancelled) {
                    return self->report({State::refused, {}, "the user declined the shortcut"});
                }
                if (response != PortalBus::responseSuccess) return self->report(failure("binding failed"));
                if (const PortalValue* shortcuts = results.find("shortcuts")) {
                    return self->report(self->bindingIn(*shortcuts));
                }
                self->list(self);
            });
    }

    // Asks for the bound shortcuts, for a desktop whose binding answer
    // left them out.
    void list(const std::shared_ptr<Session>& self) {
        bus->request(
            interfaceName, "ListShortcuts",
            [this](sd_bus_message* message, const std::string& handleToken) {
                int result = sd_bus_message_append(message, "o", handle.c_str());
                if (result >= 0) result = PortalBus::appendOptions(message, {{"handle_token", 's', handleToken}});
                return result;
            },
            [self](std::uint32_t response, const PortalValue& results) {
                if (response != PortalBus::responseSuccess) return self->report(failure("listing failed"));
                const PortalValue* shortcuts = results.find("shortcuts");
                self->report(shortcuts ? self->bindingIn(*shortcuts) : PortalShortcutBinding{State::unbound, {}, {}});
            });
    }
};

bool PortalGlobalShortcut::isOffered(std::chrono::milliseconds limit) {
    try {
        PortalBus bus;
        auto answer = std::make_shared<PortalAnswer<bool>>();
        bus.post([&bus, answer, limit] { answer->set(bus.offers(interfaceName, limit)); });
        return answer->wait(limit + std::chrono::seconds(1)).value_or(false);
    } catch (const std::exception&) {
        return false;
    }
}

std::string PortalGlobalShortcut::trigger(unsigned modifiers, const std::string& keyName) {
    std::string text;
    // In the order the desktops write them.
    if (modifiers & controlModifier) text += "CTRL+";
    if (modifiers & altModifier) text += "ALT+";
    if (modifiers & shiftModifier) text += "SHIFT+";
    if (modifiers & superModifier) text += "LOGO+";
    return text + keyName;
}

PortalGlobalShortcut::PortalGlobalShortcut(std::string identifier, std::string description,
                                           std::string preferredTrigger, EdgeHandler onEdge, BindingHandler onBinding)
    : bus_(std::make_unique<PortalBus>()), session_(std::make_shared<Session>()) {
    session_->bus = bus_.get();
    session_->identifier = std::move(identifier);
    session_->description = std::move(description);
    session_->preferredTrigger = std::move(preferredTrigger);
    session_->onEdge = std::move(onEdge);
    session_->onBinding = std::move(onBinding);
    bus_->setOnLost([session = session_] { session->report(failure("the session bus went away")); });
    bus_->post([session = session_] { session->start(session); });
}

PortalGlobalShortcut::~PortalGlobalShortcut() {
    bus_->post([session = session_] {
        session->onEdge = [](bool) {};
        session->onBinding = [](const PortalShortcutBinding&) {};
        if (session->handle.empty()) return;
        session->bus->call(session->handle, PortalBus::sessionInterface, "Close", nullptr,
                           [](sd_bus_message*, const std::string&) {});
    });
    bus_.reset();
}

} // namespace platform::input
