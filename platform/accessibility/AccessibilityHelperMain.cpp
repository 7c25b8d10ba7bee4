// The accessibility helper: every call of the AT-SPI library the layer makes
// runs here, in a process of its own, so that a call the library never
// brings back (its re-entrant dispatch can wait for good on itself) holds up
// only this process, which the client then ends and replaces. It answers
// the requests that come on its socket one at a time, and between them runs
// the library's event loop, which then has almost nothing to handle: the
// helper follows no application's events.

#include "platform/accessibility/AccessibilityHelperProtocol.h"
#include "platform/accessibility/AccessibilityResult.h"
#include "platform/accessibility/AtspiFocusSearch.h"
#include "platform/accessibility/AtspiTree.h"
#include "platform/accessibility/TextRange.h"

#include "platform/unicode/UnicodeText.h"

#include <glib-unix.h>

#include <sys/prctl.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace platform::accessibility::helper {
namespace {

using atspi::failed;
using atspi::GRef;
using atspi::hasState;
using atspi::processOf;
using atspi::readFresh;

constexpr int socketDescriptor = AccessibilityHelperConstants::socketDescriptor;

// The elements handed out, each counted once for every time it was: the
// library keeps one object per element, so one element has one handle for
// as long as the client holds it.
class HandleTable {
public:
    Handle add(GRef<AtspiAccessible> accessible) {
        if (auto known = handles_.find(accessible.get()); known != handles_.end()) {
            ++entries_.at(known->second).count;
            return known->second;
        }
        // A client that never gives handles back costs this process
        // memory, never the answers.
        if (entries_.size() >= maximumHandles) return 0;
        const Handle handle = next_++;
        handles_[accessible.get()] = handle;
        entries_.emplace(handle, Entry{std::move(accessible), 1});
        return handle;
    }

    void release(Handle handle) {
        auto entry = entries_.find(handle);
        if (entry == entries_.end() || --entry->second.count > 0) return;
        handles_.erase(entry->second.accessible.get());
        entries_.erase(entry);
    }

    AtspiAccessible* find(Handle handle) const {
        auto entry = entries_.find(handle);
        return entry == entries_.end() ? nullptr : entry->second.accessible.get();
    }

private:
    static constexpr std::size_t maximumHandles = 65536;
    struct Entry {
        GRef<AtspiAccessible> accessible;
        long count = 0;
    };
    std::unordered_map<Handle, Entry> entries_;
    std::unordered_map<AtspiAccessible*, Handle> handles_;
    Handle next_ = 1;
};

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

std::optional<FieldText> fieldText(AtspiAccessible* accessible) {
    GRef<AtspiText> textInterface(atspi_accessible_get_text_iface(accessible));
    if (!textInterface) return std::nullopt;
    GError* error = nullptr;
    gchar* text = atspi_text_get_text(textInterface.get(), 0, -1, &error);
    if (failed(error) || !text) return std::nullopt;
    if (!*text) {
        // GTK 4.8 reads an end of -1 as an empty range rather than the end
        // of the text: the end is asked for then.
        gint count = atspi_text_get_character_count(textInterface.get(), &error);
        if (failed(error)) count = 0;
        if (count > 0) {
            g_free(text);
            text = atspi_text_get_text(textInterface.get(), 0, count, &error);
            if (failed(error) || !text) return std::nullopt;
        }
    }
    FieldText field{text, {}};
    g_free(text);
    field.units = unicode::utf16(field.text);
    return field;
}

std::optional<std::string> roleOf(AtspiAccessible* accessible) {
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (failed(error)) return std::nullopt;
    switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
        return "AXTextField";
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
        return hasState(accessible, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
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

void writeSubrole(AtspiAccessible* accessible, MessageWriter& reply) {
    const auto answer = [&](AccessibilityResult result, std::optional<std::string> value) {
        reply.integer(static_cast<int>(result));
        reply.optionalText(value);
    };
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (failed(error)) return answer(AccessibilityResult::cannotComplete, std::nullopt);
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return answer(AccessibilityResult::success, "AXSecureTextField");
    // Toolkits that keep the plain text role mark a password entry with an
    // object attribute instead.
    GHashTable* attributes = atspi_accessible_get_attributes(accessible, &error);
    if (failed(error)) return answer(AccessibilityResult::cannotComplete, std::nullopt);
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
    if (secure) return answer(AccessibilityResult::success, "AXSecureTextField");
    answer(AccessibilityResult::noValue, std::nullopt);
}

// Whether the field takes typed text. Browsers (Chromium, and with it
// Electron's programs) mark their fields editable by state and give them
// the text interface but no editing one: the text reaches them by a paste.
// Toolkits keep a read-only field's editable state (and its editing
// interface) and add the read-only one: such a field takes no text.
bool isEditable(AtspiAccessible* accessible) {
    if (!hasState(accessible, ATSPI_STATE_EDITABLE) || hasState(accessible, ATSPI_STATE_READ_ONLY)) return false;
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    if (editable) return true;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    return static_cast<bool>(text);
}

std::optional<TextRange> selectedTextRange(AtspiAccessible* accessible) {
    GRef<AtspiText> textInterface(atspi_accessible_get_text_iface(accessible));
    if (!textInterface) return std::nullopt;
    auto text = fieldText(accessible);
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

AccessibilityResult setSelectedText(AtspiAccessible* accessible, const std::string& inserted) {
    if (!isEditable(accessible)) return AccessibilityResult::attributeUnsupported;
    // Editable by its state alone: the edit is refused, and the paste takes it.
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    if (!editable) return AccessibilityResult::attributeUnsupported;
    auto range = selectedTextRange(accessible);
    auto text = fieldText(accessible);
    if (!range || !text) return AccessibilityResult::cannotComplete;
    gint start = static_cast<gint>(text->codePointOffset(range->location));
    gint end = static_cast<gint>(text->codePointOffset(range->location + range->length));
    GError* error = nullptr;
    if (end > start) {
        atspi_editable_text_delete_text(editable.get(), start, end, &error);
        if (failed(error)) return AccessibilityResult::cannotComplete;
    }
    // The length is given in bytes, which toolkits that count characters
    // read as "all of it".
    gboolean done = atspi_editable_text_insert_text(editable.get(), start, inserted.c_str(),
                                                    static_cast<gint>(inserted.size()), &error);
    if (failed(error) || !done) return AccessibilityResult::cannotComplete;
    return AccessibilityResult::success;
}

void writeElement(HandleTable& handles, GRef<AtspiAccessible> element, MessageWriter& reply) {
    reply.integer(element ? static_cast<int64_t>(handles.add(std::move(element))) : 0);
}

bool writeFully(int descriptor, const std::string& bytes);

// Tells the client, while a request goes on, that its messages keep being
// answered: at most one frame every progress interval, so that a long
// walk's frames cost the client nothing worth counting.
// A thread of the search may tell it while a long message is under way.
class Progress {
public:
    void restart() {
        std::lock_guard lock(mutex_);
        lastSent_ = Clock::now();
    }
    void answered() {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (now - lastSent_ < AccessibilityHelperConstants::progressInterval) return;
        lastSent_ = now;
        MessageWriter frame;
        frame.byte(static_cast<std::uint8_t>(FrameKind::progress));
        // A client gone is seen by the next read of the socket.
        writeFully(socketDescriptor, frame.framed());
    }

private:
    using Clock = std::chrono::steady_clock;
    std::mutex mutex_;
    Clock::time_point lastSent_{};
};

struct Helper {
    HandleTable handles;
    GMainLoop* loop = nullptr;
    // The client's process, which waits for each answer: never asked.
    int32_t client = 0;
    Progress progress;
};

// Answers one request.
MessageWriter answer(Helper& helper, MessageReader& request) {
    HandleTable& handles = helper.handles;
    const auto operation = static_cast<Operation>(request.byte());
    const int64_t timeoutMilliseconds = request.integer();
    for (int64_t released = request.integer(); released > 0 && request.good(); --released)
        handles.release(static_cast<Handle>(request.integer()));
    // AT-SPI bounds each message it sends; the client bounds the time
    // between answered messages, and the walk ends itself at its limit.
    const auto messaging = std::chrono::milliseconds(std::max<int64_t>(1, timeoutMilliseconds));
    atspi_set_timeout(static_cast<gint>(messaging.count()), -1);
    helper.progress.restart();
    atspi::Search search(messaging, std::chrono::steady_clock::now() + AccessibilityHelperConstants::walkLimit,
                         [&helper] { helper.progress.answered(); });

    MessageWriter reply;
    reply.byte(static_cast<std::uint8_t>(FrameKind::answer));
    switch (operation) {
    case Operation::isTrusted: {
        bool trusted = false;
        if (atspi::connected()) {
            GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
            if (desktop) {
                readFresh(desktop.get());
                GError* error = nullptr;
                atspi_accessible_get_child_count(desktop.get(), &error);
                trusted = !failed(error);
            }
        }
        reply.boolean(trusted);
        return reply;
    }
    case Operation::focusedElementOfApplication: {
        const int64_t processIdentifier = request.integer();
        GRef<AtspiAccessible> found;
        if (processIdentifier != helper.client && processIdentifier > 0) {
            for (auto& application :
                 atspi::applicationsWithWindows(search, helper.client, static_cast<int32_t>(processIdentifier))) {
                if ((found = atspi::focusedElementOf(application, search)) || search.over()) break;
            }
        }
        writeElement(handles, std::move(found), reply);
        return reply;
    }
    case Operation::systemWideFocusedElement: {
        GRef<AtspiAccessible> found;
        for (auto& application : atspi::applicationsWithWindows(search, helper.client)) {
            if (!application.activeWindow) continue;
            if ((found = atspi::focusedElementOf(application, search)) || search.over()) break;
        }
        writeElement(handles, std::move(found), reply);
        return reply;
    }
    case Operation::frontmostApplication: {
        // Every application with an active window, first first: the client
        // takes the first whose process it can read.
        std::vector<std::pair<int32_t, std::string>> candidates;
        for (auto& application : atspi::applicationsWithWindows(search, helper.client)) {
            if (!application.activeWindow) continue;
            gchar* name = search.ask([&] { return atspi_accessible_get_name(application.application.get(), nullptr); });
            candidates.emplace_back(application.processIdentifier, name ? name : "");
            g_free(name);
        }
        reply.integer(static_cast<int64_t>(candidates.size()));
        for (const auto& [processIdentifier, name] : candidates) {
            reply.integer(processIdentifier);
            reply.text(name);
        }
        return reply;
    }
    default:
        break;
    }

    AtspiAccessible* element = handles.find(static_cast<Handle>(request.integer()));
    if (element) readFresh(element);
    switch (operation) {
    case Operation::processIdentifier:
        reply.optionalInteger(element ? processOf(element) : std::nullopt);
        break;
    case Operation::role:
        reply.optionalText(element ? roleOf(element) : std::nullopt);
        break;
    case Operation::subrole:
        if (element) {
            writeSubrole(element, reply);
        } else {
            reply.integer(static_cast<int>(AccessibilityResult::invalidElement));
            reply.optionalText(std::nullopt);
        }
        break;
    case Operation::isEditable:
        reply.boolean(element && isEditable(element));
        break;
    case Operation::text: {
        auto text = element ? fieldText(element) : std::nullopt;
        reply.optionalText(text ? std::optional<std::string>(std::move(text->text)) : std::nullopt);
        break;
    }
    case Operation::selectedTextRange: {
        auto range = element ? selectedTextRange(element) : std::nullopt;
        reply.boolean(range.has_value());
        if (range) {
            reply.integer(range->location);
            reply.integer(range->length);
        }
        break;
    }
    case Operation::setSelectedText: {
        const std::string inserted = request.text();
        const auto result = element ? setSelectedText(element, inserted) : AccessibilityResult::invalidElement;
        reply.integer(static_cast<int>(result));
        break;
    }
    default:
        break;
    }
    return reply;
}

bool readFully(int descriptor, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(descriptor, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeFully(int descriptor, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        written += static_cast<std::size_t>(put);
    }
    return true;
}

// One request from the socket, answered; the client's end closed (or a
// frame no client sends) ends the helper.
gboolean onRequest(gint descriptor, GIOCondition, gpointer data) {
    auto& helper = *static_cast<Helper*>(data);
    char header[4];
    std::string body;
    bool ok = readFully(descriptor, header, sizeof header);
    if (ok) {
        const std::uint32_t length = frameLength(header);
        ok = length <= AccessibilityHelperConstants::maximumFrameBytes;
        if (ok) {
            body.resize(length);
            ok = readFully(descriptor, body.data(), length);
        }
    }
    if (ok) {
        MessageReader request(std::move(body));
        MessageWriter reply = answer(helper, request);
        ok = request.good() && writeFully(descriptor, reply.framed());
    }
    if (!ok) {
        g_main_loop_quit(helper.loop);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// The library asks the bus at its start for every application's object
// events, to keep its cache: a busy program's hundreds a second would each
// wake the helper while nobody dictates. The cache is cleared before every
// walk and read instead, so it needs none of them. (The bus compares rules
// by their content.)
void stopFollowingEvents() {
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!bus) return;
    for (const char* rule : {"type='signal',interface='org.a11y.atspi.Cache',member='AddAccessible'",
                             "type='signal',interface='org.a11y.atspi.Cache',member='RemoveAccessible'",
                             "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
                             "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
                             "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'"}) {
        dbus_bus_remove_match(bus, rule, nullptr);
    }
    dbus_connection_flush(bus);
}

} // namespace
} // namespace platform::accessibility::helper

int main(int argc, char** argv) {
    using namespace platform::accessibility::helper;
    // Started by its client only, which names its process.
    long parent = 0;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument.substr(0, AccessibilityHelperConstants::parentArgument.size()) ==
            AccessibilityHelperConstants::parentArgument) {
            parent = std::strtol(argv[index] + AccessibilityHelperConstants::parentArgument.size(), nullptr, 10);
        }
    }
    // SIGKILL, which ends a stopped helper too (its client's terminal
    // stops the whole process group at Ctrl+Z; the helper is in a group of
    // its own, but anyone may stop it), when the thread that started it
    // ends: the client starts its helpers from a thread that lasts as long
    // as its process. Armed before the check, so no end of the parent goes
    // unseen.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent <= 0 || ::getppid() != parent || ::fcntl(socketDescriptor, F_GETFD) < 0) return 2;
    // The client's end closes when its process ends, however it ends; this
    // thread sees that also while a request is caught in the library for
    // good.
    std::thread([] {
        pollfd end{socketDescriptor, POLLRDHUP, 0};
        while (::poll(&end, 1, -1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }).detach();
    // A client gone is seen as a failed write.
    ::signal(SIGPIPE, SIG_IGN);

    const bool connected = platform::accessibility::atspi::connected();
    if (connected) stopFollowingEvents();
    MessageWriter ready;
    ready.byte(static_cast<std::uint8_t>(FrameKind::answer));
    ready.boolean(connected);
    if (!writeFully(socketDescriptor, ready.framed())) return 1;

    Helper helper;
    helper.client = static_cast<int32_t>(parent);
    helper.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(socketDescriptor, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onRequest, &helper);
    g_main_loop_run(helper.loop);
    // The watch of the client's end may be ending the process right now:
    // both end it the same way, keeping what the library holds as it is.
    ::_exit(0);
}
