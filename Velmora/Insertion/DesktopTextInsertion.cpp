#include "Velmora/Insertion/DesktopTextInsertion.h"

#include "Velmora/Insertion/InsertionContextPolicyAdapter.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/input/InputError.h"
#include "platform/input/SyntheticKeyboard.h"
#include "platform/ui/QtPasteboard.h"

#include <unistd.h>

namespace velmora {

TextInsertionService::Dependencies desktopTextInsertionDependencies() {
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
    // Dictations continue the text around the caret: spaced from it, and a
    // leading article in lower case inside a sentence.
    dependencies.adapter = insertionContextPolicyAdapter();
    dependencies.currentProcessIdentifier = getpid();
    return dependencies;
}

} // namespace velmora
