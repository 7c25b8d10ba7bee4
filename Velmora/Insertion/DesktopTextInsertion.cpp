#include "Velmora/Insertion/DesktopTextInsertion.h"

#include "Velmora/Insertion/InsertionContextPolicyAdapter.h"
#include "Velmora/LanguageWorker/WorkerProgramLocation.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/foundation/JsonValue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/input/DesktopSession.h"
#include "platform/input/InputError.h"
#include "platform/input/PortalRemoteKeyboard.h"
#include "platform/input/SyntheticKeyboard.h"
#include "platform/log/SystemLog.h"
#include "platform/ui/QtOwnWindowFocus.h"
#include "platform/ui/QtPasteboard.h"
#include "platform/ui/X11ActiveWindow.h"

#include <QGuiApplication>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using platform::input::PortalRemoteKeyboard;

// A paste key as XTest types it (X key names) and as the remote keyboard
// does (X key symbols).
struct PasteKeys {
    std::vector<std::string> names;
    std::vector<std::uint32_t> symbols;
};

PasteKeys pasteKeys(PasteKey key) {
    constexpr std::uint32_t shift = 0xffe1;
    constexpr std::uint32_t insert = 0xff63;
    switch (key) {
    case PasteKey::controlShiftV:
        return {{"Control_L", "Shift_L", "v"},
                {PortalRemoteKeyboard::controlLeftKeysym, shift, PortalRemoteKeyboard::vKeysym}};
    case PasteKey::shiftInsert:
        return {{"Shift_L", "Insert"}, {shift, insert}};
    case PasteKey::controlV:
        break;
    }
    return {{"Control_L", "v"}, {PortalRemoteKeyboard::controlLeftKeysym, PortalRemoteKeyboard::vKeysym}};
}

// The key of the remote keyboard's restore token among the preferences.
constexpr const char* restoreTokenKey = "waylandRemoteKeyboardRestoreToken";
// The desktop may ask its user first; a paste waits that long for the
// answer, with the event loop running, before the text stays on the
// clipboard.
constexpr std::chrono::seconds permissionLimit{30};
constexpr std::chrono::milliseconds answerPoll{50};
// A compositor hands the focus back within a few frames.
constexpr std::chrono::milliseconds focusReturnLimit{600};

// The paste keystroke of a Wayland session: the desktop portal's keyboard,
// asked for at the first paste and kept for the rest of the run.
class RemoteKeyboardPaste {
public:
    explicit RemoteKeyboardPaste(std::shared_ptr<platform::foundation::UserDefaults> defaults)
        : defaults_(std::move(defaults)) {}

    bool operator()(PasteKey key) {
        if (!keyboard_) {
            try {
                const std::string token = defaults_ ? defaults_->string(restoreTokenKey).value_or("") : "";
                keyboard_ =
                    std::make_unique<PortalRemoteKeyboard>(token, [defaults = defaults_](const std::string& next) {
                        // Each token serves one start; the next one replaces it.
                        // Kept privately, with the preferences; a store that
                        // cannot be written only means asking again.
                        if (!defaults) return;
                        try {
                            defaults->set(platform::foundation::JsonValue(next), restoreTokenKey);
                        } catch (const std::exception&) {
                        }
                    });
            } catch (const platform::input::InputError& error) {
                log_.log(platform::log::LogType::error, std::string("no remote keyboard: ") + error.what());
                return false;
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + permissionLimit;
        while (keyboard_->state() == PortalRemoteKeyboard::State::starting &&
               std::chrono::steady_clock::now() < deadline) {
            platform::ui::waitRunningEvents(answerPoll);
        }
        switch (keyboard_->state()) {
        case PortalRemoteKeyboard::State::ready:
            if (keyboard_->typeCombination(pasteKeys(key).symbols)) return true;
            log_.log(platform::log::LogType::error, "the remote keyboard did not take the paste");
            return false;
        case PortalRemoteKeyboard::State::starting:
            // Still waiting for the user; the session is kept for the next
            // dictation.
            log_.log(platform::log::LogType::error, "the desktop did not answer for its keyboard in time");
            return false;
        case PortalRemoteKeyboard::State::refused:
            // Declined for this run; asking on every dictation would nag.
            log_.log(platform::log::LogType::error, "remote keyboard refused: " + keyboard_->failureDetail());
            return false;
        case PortalRemoteKeyboard::State::failed:
            break;
        }
        // A failed or closed session is asked for anew next time.
        log_.log(platform::log::LogType::error, "remote keyboard failed: " + keyboard_->failureDetail());
        keyboard_.reset();
        return false;
    }

private:
    std::shared_ptr<platform::foundation::UserDefaults> defaults_;
    std::unique_ptr<PortalRemoteKeyboard> keyboard_;
    platform::log::SystemLog log_{"com.velmora.app", "text-insertion"};
};

} // namespace

TextInsertionService::Dependencies
desktopTextInsertionDependencies(std::shared_ptr<platform::foundation::UserDefaults> defaults) {
    TextInsertionService::Dependencies dependencies;
    using platform::accessibility::AtspiAccessibilityConstants;
    dependencies.accessibility = std::make_shared<platform::accessibility::AtspiAccessibility>(
        WorkerProgramLocation::find(AtspiAccessibilityConstants::helperProgramName).value_or(std::filesystem::path()));
    dependencies.pasteboard = std::make_shared<platform::ui::QtPasteboard>();
    if (platform::input::DesktopSession::isWayland()) {
        dependencies.insertsThroughAccessibilityFirst = true;
        dependencies.pasteMustReadOurText = true;
        // XTest would reach only X11 programs there.
        dependencies.postPasteShortcut = [paste = std::make_shared<RemoteKeyboardPaste>(std::move(defaults))](
                                             PasteKey key) { return (*paste)(key); };
    } else {
        auto keyboard = std::make_shared<std::unique_ptr<platform::input::SyntheticKeyboard>>();
        dependencies.postPasteShortcut = [keyboard](PasteKey key) {
            try {
                if (!*keyboard) *keyboard = std::make_unique<platform::input::SyntheticKeyboard>();
                // Announced as our own input, so our shortcut listeners let it pass.
                (*keyboard)->typeCombination(pasteKeys(key).names);
                return true;
            } catch (const platform::input::InputError&) {
                keyboard->reset();
                return false;
            }
        };
    }
    // On Qt's Wayland platform the recording panel may have held the focus
    // until it went.
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        dependencies.focusReturnLimit = focusReturnLimit;
    }
    // The X server's word on the active window, also that of a Wayland
    // session's X programs; Qt's on our own windows, for where it has none.
    dependencies.activeWindow = [source = std::make_shared<platform::ui::X11ActiveWindow>()] { return source->read(); };
    dependencies.ownWindowIsActive = [focus = std::make_shared<platform::ui::QtOwnWindowFocus>()] {
        return focus->ownWindowIsActive();
    };
    // The capture may run on another thread, whose waits must leave Qt
    // alone; the main thread's keep the windows and the clipboard served.
    dependencies.wait = [mainThread = std::this_thread::get_id()](std::chrono::milliseconds duration) {
        if (std::this_thread::get_id() == mainThread) {
            platform::ui::waitRunningEvents(duration);
        } else {
            std::this_thread::sleep_for(duration);
        }
    };
    dependencies.yield = platform::ui::processPendingEvents;
    // Dictations continue the text around the caret: spaced from it, and a
    // leading article in lower case inside a sentence.
    dependencies.adapter = insertionContextPolicyAdapter();
    dependencies.currentProcessIdentifier = getpid();
    return dependencies;
}

} // namespace velmora
