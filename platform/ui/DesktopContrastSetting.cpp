#include "platform/ui/DesktopContrastSetting.h"

#include "platform/input/InputError.h"
#include "platform/input/PortalBus.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

namespace platform::ui {

using input::PortalBus;
using input::PortalValue;

// Bus-thread state: what each of the two settings last said.
struct DesktopContrastSetting::Reading {
    ChangeHandler onChange;
    std::atomic<ColorSchemeContrast> contrast{ColorSchemeContrast::standard};
    std::optional<std::int64_t> portalContrast;
    std::optional<bool> gnomeHighContrast;
    bool read = false;
    bool reported = false;

    void start(PortalBus& bus) {
        // A desktop without the portal, or one whose portal has no settings,
        // says nothing: the standard contrast.
        if (!bus.offers(settingsInterface, std::chrono::seconds(5))) return finishReading();
        // Listening first, so that no change between the reading and the
        // subscription is missed.
        bus.subscribe(PortalBus::objectPath, settingsInterface, "SettingChanged",
                      [this](sd_bus_message* message) { changed(message); });
        bus.call(
            PortalBus::objectPath, settingsInterface, "ReadAll",
            [](sd_bus_message* message) {
                return sd_bus_message_append(message, "as", 2, appearanceNamespace, gnomeInterfaceNamespace);
            },
            [this](sd_bus_message* reply, const std::string&) {
                PortalValue all;
                if (reply && PortalBus::readValue(reply, all) >= 0) {
                    if (const PortalValue* appearance = all.find(appearanceNamespace)) take(contrastKey, *appearance);
                    if (const PortalValue* gnome = all.find(gnomeInterfaceNamespace))
                        take(gnomeHighContrastKey, *gnome);
                }
                finishReading();
            });
    }

    // The entry `key` of one namespace's settings.
    void take(const char* key, const PortalValue& settings) {
        if (const PortalValue* value = settings.find(key)) set(key, *value);
    }

    void set(std::string_view key, const PortalValue& value) {
        if (key == contrastKey && value.kind == PortalValue::Kind::number) portalContrast = value.number;
        if (key == gnomeHighContrastKey && value.kind == PortalValue::Kind::boolean) gnomeHighContrast = value.boolean;
    }

    void changed(sd_bus_message* message) {
        const char* nameSpace = nullptr;
        const char* key = nullptr;
        PortalValue value;
        if (sd_bus_message_read(message, "ss", &nameSpace, &key) < 0 || PortalBus::readValue(message, value) < 0)
            return;
        const bool ours =
            (std::strcmp(nameSpace, appearanceNamespace) == 0 && std::strcmp(key, contrastKey) == 0) ||
            (std::strcmp(nameSpace, gnomeInterfaceNamespace) == 0 && std::strcmp(key, gnomeHighContrastKey) == 0);
        if (!ours) return;
        set(key, value);
        if (read) report();
    }

    void finishReading() {
        read = true;
        report();
    }

    void report() {
        const ColorSchemeContrast now = contrastOf(portalContrast, gnomeHighContrast);
        if (reported && now == contrast.load()) return;
        reported = true;
        contrast.store(now);
        if (onChange) onChange(now);
    }
};

DesktopContrastSetting::DesktopContrastSetting(ChangeHandler onChange) : reading_(std::make_shared<Reading>()) {
    reading_->onChange = std::move(onChange);
    try {
        bus_ = std::make_unique<PortalBus>();
    } catch (const input::InputError&) {
        reading_->finishReading();
        return;
    }
    bus_->post([reading = reading_.get(), bus = bus_.get()] { reading->start(*bus); });
}

DesktopContrastSetting::~DesktopContrastSetting() {
    // The bus thread ends here, and with it every handler.
    bus_.reset();
}

ColorSchemeContrast DesktopContrastSetting::contrast() const {
    return reading_->contrast.load();
}

ColorSchemeContrast DesktopContrastSetting::contrastOf(std::optional<std::int64_t> portalContrast,
                                                       std::optional<bool> gnomeHighContrast) {
    // The portal's 0 is "no preference", which is a statement of its own.
    if (portalContrast) return *portalContrast == 1 ? ColorSchemeContrast::increased : ColorSchemeContrast::standard;
    return gnomeHighContrast.value_or(false) ? ColorSchemeContrast::increased : ColorSchemeContrast::standard;
}

} // namespace platform::ui
