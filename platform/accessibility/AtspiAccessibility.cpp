#include "platform/accessibility/AtspiAccessibility.h"

#include "platform/accessibility/AccessibilityHelperClient.h"

#include "platform/foundation/KernelProcessInfo.h"
#include "platform/unicode/UnicodeText.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace platform::accessibility {

static_assert(AtspiAccessibilityConstants::callCeiling >
                  std::chrono::duration<double>(helper::AccessibilityHelperConstants::walkLimit).count() +
                      AtspiAccessibilityConstants::callAllowance,
              "a walk that ends itself at its limit answers within the ceiling");

using helper::AccessibilityHelperClient;
using helper::Handle;
using helper::MessageReader;
using helper::MessageWriter;
using helper::Operation;

// The helper and the messaging timeout of calls that have none of their
// own, shared with the elements, which may outlive the accessibility.
struct AtspiAccessibility::Shared {
    explicit Shared(std::filesystem::path program) : client(std::move(program)) {}

    AccessibilityHelperClient client;
    std::atomic<double> systemWideTimeout{AtspiAccessibilityConstants::defaultMessagingTimeout};

    std::optional<AccessibilityHelperClient::Answer>
    call(Operation operation, double timeout, const MessageWriter& arguments = {},
         std::optional<AccessibilityHelperClient::Generation> handleOf = std::nullopt) {
        // A bound the library can keep: a millisecond at least.
        const auto messaging = std::chrono::milliseconds(std::max<long>(1, std::lround(timeout * 1000)));
        const auto bound = std::chrono::milliseconds(
            std::lround(AtspiAccessibilityConstants::callBound(static_cast<double>(messaging.count()) / 1000) * 1000));
        const auto ceiling = std::chrono::milliseconds(std::lround(AtspiAccessibilityConstants::callCeiling * 1000));
        auto answer = client.call(operation, arguments, messaging, bound, std::max(bound, ceiling), handleOf);
        if (answer && !answer->reply.good()) return std::nullopt;
        return answer;
    }
};

namespace {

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

// An element as a handle of the helper that found it.
class HelperElement final : public AccessibleElement {
public:
    HelperElement(std::shared_ptr<AtspiAccessibility::Shared> shared, AccessibilityHelperClient::Generation generation,
                  Handle handle)
        : shared_(std::move(shared)), generation_(generation), handle_(handle) {}
    ~HelperElement() override { shared_->client.release(generation_, handle_); }

    std::optional<int32_t> processIdentifier() const override {
        auto answer = ask(Operation::processIdentifier);
        if (!answer) return std::nullopt;
        auto value = answer->optionalInteger();
        if (!answer->good() || !value) return std::nullopt;
        return static_cast<int32_t>(*value);
    }

    std::optional<std::string> role() const override {
        auto answer = ask(Operation::role);
        if (!answer) return std::nullopt;
        auto value = answer->optionalText();
        return answer->good() ? value : std::nullopt;
    }

    SubroleRead subrole() const override {
        auto answer = ask(Operation::subrole);
        if (!answer) return {AccessibilityResult::cannotComplete, std::nullopt};
        const auto result = static_cast<AccessibilityResult>(answer->integer());
        auto value = answer->optionalText();
        if (!answer->good()) return {AccessibilityResult::cannotComplete, std::nullopt};
        return {result, std::move(value)};
    }

    bool isSelectedTextSettable() const override { return isEditable(); }
    bool isSelectedTextRangeSettable() const override { return isEditable(); }
    bool isValueSettable() const override { return isEditable(); }

    std::optional<std::string> value() const override { return text(); }

    std::optional<int64_t> numberOfCharacters() const override {
        auto value = text();
        if (!value) return std::nullopt;
        return static_cast<int64_t>(unicode::utf16(*value).size());
    }

    std::optional<TextRange> selectedTextRange() const override {
        auto answer = ask(Operation::selectedTextRange);
        if (!answer || !answer->boolean()) return std::nullopt;
        TextRange range;
        range.location = answer->integer();
        range.length = answer->integer();
        if (!answer->good()) return std::nullopt;
        return range;
    }

    std::optional<std::string> stringForRange(TextRange range) const override {
        auto value = text();
        if (!value || range.location < 0 || range.length < 0) return std::nullopt;
        const std::u16string units = unicode::utf16(*value);
        if (range.location + range.length > static_cast<int64_t>(units.size())) return std::nullopt;
        return unicode::utf8(std::u16string_view(units).substr(range.location, range.length));
    }

    AccessibilityResult setSelectedText(std::string_view inserted) override {
        MessageWriter arguments;
        arguments.text(inserted);
        auto answer = ask(Operation::setSelectedText, arguments);
        if (!answer) return AccessibilityResult::cannotComplete;
        const auto result = static_cast<AccessibilityResult>(answer->integer());
        return answer->good() ? result : AccessibilityResult::cannotComplete;
    }

    void setMessagingTimeout(double seconds) override { timeout_ = seconds; }

    bool isEqual(const AccessibleElement& other) const override {
        auto element = dynamic_cast<const HelperElement*>(&other);
        // The helper keeps one handle per element of an application.
        return element && element->shared_ == shared_ && element->generation_ == generation_ &&
               element->handle_ == handle_;
    }

private:
    std::optional<MessageReader> ask(Operation operation, const MessageWriter& more = {}) const {
        MessageWriter arguments;
        arguments.integer(static_cast<int64_t>(handle_));
        arguments.append(more);
        const double timeout = timeout_ > 0 ? timeout_.load() : shared_->systemWideTimeout.load();
        auto answer = shared_->call(operation, timeout, arguments, generation_);
        if (!answer) return std::nullopt;
        return std::move(answer->reply);
    }

    bool isEditable() const {
        auto answer = ask(Operation::isEditable);
        return answer && answer->boolean() && answer->good();
    }

    std::optional<std::string> text() const {
        auto answer = ask(Operation::text);
        if (!answer) return std::nullopt;
        auto value = answer->optionalText();
        return answer->good() ? value : std::nullopt;
    }

    std::shared_ptr<AtspiAccessibility::Shared> shared_;
    AccessibilityHelperClient::Generation generation_;
    Handle handle_;
    std::atomic<double> timeout_{0};
};

std::shared_ptr<AccessibleElement> elementFrom(const std::shared_ptr<AtspiAccessibility::Shared>& shared,
                                               std::optional<AccessibilityHelperClient::Answer> answer) {
    if (!answer) return nullptr;
    const auto handle = static_cast<Handle>(answer->reply.integer());
    if (!answer->reply.good() || handle == 0) return nullptr;
    return std::make_shared<HelperElement>(shared, answer->generation, handle);
}

} // namespace

AtspiAccessibility::AtspiAccessibility(std::filesystem::path helperProgram, WallClock wallClock)
    : shared_(std::make_shared<Shared>(std::move(helperProgram))),
      wallClock_(wallClock ? std::move(wallClock) : WallClock(systemWallClock)) {}
AtspiAccessibility::~AtspiAccessibility() = default;

std::optional<pid_t> AtspiAccessibility::helperProcess() const {
    return shared_->client.helperProcess();
}

bool AtspiAccessibility::isProcessTrusted() const {
    auto answer = shared_->call(Operation::isTrusted, shared_->systemWideTimeout);
    return answer && answer->reply.boolean() && answer->reply.good();
}

void AtspiAccessibility::setSystemWideMessagingTimeout(double seconds) {
    shared_->systemWideTimeout = seconds;
}

std::shared_ptr<AccessibleElement> AtspiAccessibility::focusedElementOfApplication(int32_t processIdentifier) {
    MessageWriter arguments;
    arguments.integer(processIdentifier);
    return elementFrom(shared_,
                       shared_->call(Operation::focusedElementOfApplication, shared_->systemWideTimeout, arguments));
}

std::shared_ptr<AccessibleElement> AtspiAccessibility::systemWideFocusedElement() {
    return elementFrom(shared_, shared_->call(Operation::systemWideFocusedElement, shared_->systemWideTimeout));
}

std::optional<RunningApplication> AtspiAccessibility::frontmostApplication() {
    auto answer = shared_->call(Operation::frontmostApplication, shared_->systemWideTimeout);
    if (!answer) return std::nullopt;
    MessageReader& reply = answer->reply;
    for (int64_t candidates = reply.integer(); candidates > 0 && reply.good(); --candidates) {
        const auto processIdentifier = static_cast<int32_t>(reply.integer());
        const std::string name = reply.text();
        if (!reply.good()) break;
        auto running = runningApplication(processIdentifier);
        if (!running) continue;
        if (!name.empty()) running->localizedName = name;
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
