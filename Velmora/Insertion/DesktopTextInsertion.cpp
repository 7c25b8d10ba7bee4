#include "Velmora/Insertion/DesktopTextInsertion.h"

#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/input/InputError.h"
#include "platform/input/SyntheticKeyboard.h"
#include "platform/ui/QtPasteboard.h"

#include <unistd.h>

namespace velmora {

TextInsertionService::Dependencies desktopTextInsertionDependencies(InsertionContextAdapter adapter) {
    TextInsertionService::Dependencies dependencies;
    dependencies.accessibility = std::make_shared<platform::accessibility::AtspiAccessibility>();
    dependencies.pasteboard = std::make_shared<platform::ui::QtPasteboard>();
    auto keyboard = std::make_shared<std::unique_ptr<platform::input::SyntheticKeyboard>>();
    dependencies.postPasteShortcut = [keyboard] {
        try {
            if (!*keyboard) *keyboard = std::make_unique<platform::input::SyntheticKeyboard>();
            // Announced as our own input, so our shortcut listeners let it pass.
            (*keyboard)->paste();
            return true;
        } catch (const platform::input::InputError&) {
            keyboard->reset();
            return false;
        }
    };
    dependencies.wait = platform::ui::waitRunningEvents;
    dependencies.yield = platform::ui::processPendingEvents;
    dependencies.adapter = std::move(adapter);
    dependencies.currentProcessIdentifier = getpid();
    return dependencies;
}

} // namespace velmora
