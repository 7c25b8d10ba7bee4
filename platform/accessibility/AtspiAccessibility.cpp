#include "platform/accessibility/AtspiAccessibility.h"

#include "platform/accessibility/AtspiTree.h"

#include "platform/foundation/KernelProcessInfo.h"
#include "platform/unicode/UnicodeText.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>

namespace platform::accessibility {

namespace {

using atspi::applications;
using atspi::childrenOf;
using atspi::connected;
using atspi::failed;
using atspi::GRef;
using atspi::hasState;
using atspi::processOf;

// The focused element below `root`, visiting showing elements only and at
// most a bounded number of them.
GRef<AtspiAccessible> findFocused(AtspiAccessible* root) {
    std::vector<GRef<AtspiAccessible>> pending = childrenOf(root);
    int visited = 0;
    while (!pending.empty() && visited < 20000) {
        GRef<AtspiAccessible> element = pending.back();
        pending.pop_back();
        ++visited;
        GRef<AtspiStateSet> states(atspi_accessible_get_state_set(element.get()));
        if (!states) continue;
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) return element;
        if (!atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) &&
            atspi_accessible_get_role(element.get(), nullptr) != ATSPI_ROLE_FRAME) {
            continue;
        }
        for (auto& child : childrenOf(element.get())) pending.push_back(child);
    }
    return {};
}

bool hasActiveWindow(AtspiAccessible* application) {
    for (auto& window : childrenOf(application)) {
        if (hasState(window.get(), ATSPI_STATE_ACTIVE)) return true;
    }
    return false;
}

std::optional<std::string> executablePath(int32_t processIdentifier) {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(processIdentifier) + "/exe", error);
    if (error) return std::nullopt;
    return path.string();
}

timespec systemWallClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Boot time by the wall clock plus the start offset: for people, not for
// telling processes apart, since a step of the wall clock moves it.
foundation::Date launchDate(const foundation::KernelProcessRecord& record, const timespec& realtime) {
    timespec boottime{};
    clock_gettime(CLOCK_BOOTTIME, &boottime);
    double bootedAt = std::floor((realtime.tv_sec - boottime.tv_sec) + (realtime.tv_nsec - boottime.tv_nsec) / 1e9);
    double started = bootedAt + record.startTimeSeconds + record.startTimeMicroseconds / 1e6;
    return foundation::Date::fromTimeIntervalSince1970(started);
}

std::optional<std::string> commandName(int32_t processIdentifier) {
    std::ifstream file("/proc/" + std::to_string(processIdentifier) + "/comm");
    std::string name;
    if (!std::getline(file, name) || name.empty()) return std::nullopt;
    return name;
}

// A text in UTF-16 offsets, with the code-point offsets AT-SPI uses.
struct FieldText {
    std::string text;
    std::u16string units;

    int64_t unitOffset(int64_t codePointOffset) const {
        int64_t unit = 0;
        for (int64_t point = 0; point < codePointOffset && unit < static_cast<int64_t>(units.size()); ++point) {
            unit += (units[unit] >= 0xD800 && units[unit] <= 0xDBFF) ? 2 : 1;
        }
        return std::min<int64_t>(unit, units.size());
    }
    int64_t codePointOffset(int64_t unitOffset) const {
        int64_t point = 0;
        for (int64_t unit = 0; unit < unitOffset && unit < static_cast<int64_t>(units.size()); ++point) {
            unit += (units[unit] >= 0xD800 && units[unit] <= 0xDBFF) ? 2 : 1;
        }
        return point;
    }
};

class AtspiElement final : public AccessibleElement {
public:
    explicit AtspiElement(GRef<AtspiAccessible> accessible) : accessible_(std::move(accessible)) {}

    AtspiAccessible* accessible() const { return accessible_.get(); }

    std::optional<int32_t> processIdentifier() const override { return processOf(accessible_.get()); }

    std::optional<std::string> role() const override {
        GError* error = nullptr;
        AtspiRole role = atspi_accessible_get_role(accessible_.get(), &error);
        if (failed(error)) return std::nullopt;
        switch (role) {
        case ATSPI_ROLE_PASSWORD_TEXT:
            return "AXTextField";
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_ENTRY:
            return hasState(accessible_.get(), ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_PARAGRAPH:
            return "AXTextArea";
        case ATSPI_ROLE_COMBO_BOX:
            return "AXComboBox";
        case ATSPI_ROLE_DOCUMENT_WEB:
            return "AXWebArea";
        default:
            break;
        }
        gchar* name = atspi_role_get_name(role);
        std::string text = std::string("AX") + (name ? name : "unknown");
        g_free(name);
        return text;
    }

    SubroleRead subrole() const override {
        GError* error = nullptr;
        AtspiRole role = atspi_accessible_get_role(accessible_.get(), &error);
        if (failed(error)) return {AccessibilityResult::cannotComplete, std::nullopt};
        if (role == ATSPI_ROLE_PASSWORD_TEXT) return {AccessibilityResult::success, "AXSecureTextField"};
        // Toolkits that keep the plain text role mark a password entry with
        // an object attribute instead.
        GHashTable* attributes = atspi_accessible_get_attributes(accessible_.get(), &error);
        if (failed(error)) return {AccessibilityResult::cannotComplete, std::nullopt};
        bool secure = false;
        if (attributes) {
            for (const char* key : {"password", "secure", "input-purpose"}) {
                auto value = static_cast<const char*>(g_hash_table_lookup(attributes, key));
                if (!value) continue;
                std::string lowered = unicode::lowercased(value);
                if (lowered == "true" || lowered == "password" || lowered == "pin") secure = true;
            }
            g_hash_table_unref(attributes);
        }
        if (secure) return {AccessibilityResult::success, "AXSecureTextField"};
        return {AccessibilityResult::noValue, std::nullopt};
    }

    bool isSelectedTextSettable() const override { return isEditable(); }
    bool isSelectedTextRangeSettable() const override { return isEditable(); }
    bool isValueSettable() const override { return isEditable(); }

    std::optional<std::string> value() const override {
        auto text = fieldText();
        if (!text) return std::nullopt;
        return text->text;
    }

    std::optional<int64_t> numberOfCharacters() const override {
        auto text = fieldText();
        if (!text) return std::nullopt;
        return static_cast<int64_t>(text->units.size());
    }

    std::optional<TextRange> selectedTextRange() const override {
        GRef<AtspiText> textInterface(atspi_accessible_get_text_iface(accessible_.get()));
        if (!textInterface) return std::nullopt;
        auto text = fieldText();
        if (!text) return std::nullopt;
        GError* error = nullptr;
        gint selections = atspi_text_get_n_selections(textInterface.get(), &error);
        if (failed(error)) return std::nullopt;
        if (selections > 0) {
            AtspiRange* range = atspi_text_get_selection(textInterface.get(), 0, &error);
            if (failed(error) || !range) return std::nullopt;
            int64_t start = text->unitOffset(std::min(range->start_offset, range->end_offset));
            int64_t end = text->unitOffset(std::max(range->start_offset, range->end_offset));
            g_free(range);
            return TextRange{start, end - start};
        }
        gint caret = atspi_text_get_caret_offset(textInterface.get(), &error);
        if (failed(error) || caret < 0) return std::nullopt;
        return TextRange{text->unitOffset(caret), 0};
    }

    std::optional<std::string> stringForRange(TextRange range) const override {
        auto text = fieldText();
        if (!text || range.location < 0 || range.length < 0) return std::nullopt;
        if (range.location + range.length > static_cast<int64_t>(text->units.size())) return std::nullopt;
        return unicode::utf8(std::u16string_view(text->units).substr(range.location, range.length));
    }

    AccessibilityResult setSelectedText(std::string_view inserted) override {
        if (!isEditable()) return AccessibilityResult::attributeUnsupported;
        GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible_.get()));
        auto range = selectedTextRange();
        auto text = fieldText();
        if (!editable || !range || !text) return AccessibilityResult::cannotComplete;
        gint start = static_cast<gint>(text->codePointOffset(range->location));
        gint end = static_cast<gint>(text->codePointOffset(range->location + range->length));
        GError* error = nullptr;
        if (end > start) {
            atspi_editable_text_delete_text(editable.get(), start, end, &error);
            if (failed(error)) return AccessibilityResult::cannotComplete;
        }
        std::string copy(inserted);
        // The length is given in bytes, which toolkits that count characters
        // read as "all of it".
        gboolean done = atspi_editable_text_insert_text(editable.get(), start, copy.c_str(),
                                                        static_cast<gint>(copy.size()), &error);
        if (failed(error) || !done) return AccessibilityResult::cannotComplete;
        return AccessibilityResult::success;
    }

    void setMessagingTimeout(double seconds) override {
        // AT-SPI bounds the calls of the whole process at once.
        atspi_set_timeout(static_cast<gint>(std::lround(seconds * 1000)), -1);
    }

    bool isEqual(const AccessibleElement& other) const override {
        auto atspi = dynamic_cast<const AtspiElement*>(&other);
        // The library keeps one object per element of an application.
        return atspi && atspi->accessible() == accessible();
    }

private:
    bool isEditable() const {
        GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible_.get()));
        // Toolkits keep a read-only field's editable state (and its editing
        // interface) and add the read-only one: such a field takes no text.
        return editable && hasState(accessible_.get(), ATSPI_STATE_EDITABLE) &&
               !hasState(accessible_.get(), ATSPI_STATE_READ_ONLY);
    }

    std::optional<FieldText> fieldText() const {
        GRef<AtspiText> textInterface(atspi_accessible_get_text_iface(accessible_.get()));
        if (!textInterface) return std::nullopt;
        GError* error = nullptr;
        gchar* text = atspi_text_get_text(textInterface.get(), 0, -1, &error);
        if (failed(error) || !text) return std::nullopt;
        FieldText field{text, {}};
        g_free(text);
        field.units = unicode::utf16(field.text);
        return field;
    }

    GRef<AtspiAccessible> accessible_;
};

} // namespace

AtspiAccessibility::AtspiAccessibility() : AtspiAccessibility(systemWallClock) {}
AtspiAccessibility::AtspiAccessibility(WallClock wallClock) : wallClock_(std::move(wallClock)) {}
AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isProcessTrusted() const {
    if (!connected()) return false;
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return false;
    GError* error = nullptr;
    atspi_accessible_get_child_count(desktop.get(), &error);
    return !failed(error);
}

void AtspiAccessibility::setSystemWideMessagingTimeout(double seconds) {
    if (!connected()) return;
    atspi_set_timeout(static_cast<gint>(std::lround(seconds * 1000)), -1);
}

std::shared_ptr<AccessibleElement> AtspiAccessibility::focusedElementOfApplication(int32_t processIdentifier) {
    for (auto& application : applications()) {
        if (processOf(application.get()) != processIdentifier) continue;
        if (auto focused = findFocused(application.get())) return std::make_shared<AtspiElement>(focused);
    }
    return nullptr;
}

std::shared_ptr<AccessibleElement> AtspiAccessibility::systemWideFocusedElement() {
    for (auto& application : applications()) {
        if (!hasActiveWindow(application.get())) continue;
        if (auto focused = findFocused(application.get())) return std::make_shared<AtspiElement>(focused);
    }
    return nullptr;
}

std::optional<RunningApplication> AtspiAccessibility::frontmostApplication() {
    for (auto& application : applications()) {
        if (!hasActiveWindow(application.get())) continue;
        auto pid = processOf(application.get());
        if (!pid) continue;
        auto running = runningApplication(*pid);
        if (!running) continue;
        gchar* name = atspi_accessible_get_name(application.get(), nullptr);
        if (name && *name) running->localizedName = name;
        g_free(name);
        return running;
    }
    return std::nullopt;
}

std::optional<RunningApplication> AtspiAccessibility::runningApplication(int32_t processIdentifier) {
    if (processIdentifier <= 0 || (kill(processIdentifier, 0) != 0 && errno != EPERM)) return std::nullopt;
    auto record = foundation::queryKernelProcessRecord(processIdentifier);
    if (!record) return std::nullopt;
    RunningApplication application;
    application.processIdentifier = processIdentifier;
    application.bundleIdentifier = executablePath(processIdentifier);
    application.launchDate = launchDate(*record, wallClock_());
    application.startTicks = record->startTimeTicks;
    application.localizedName = commandName(processIdentifier);
    return application;
}

} // namespace platform::accessibility
