#include "platform/ui/X11ActiveWindow.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform::ui {
namespace {

using Clock = std::chrono::steady_clock;

// The nesting that the climb from a focused child window to its program's
// window goes through at most; toolkits nest a few levels.
constexpr int climbLimit = 32;
// The longest class name read; real ones are a few dozen bytes.
constexpr std::uint32_t classWords = 64;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, FreeReply>;

// Held while a connection is made: libXau, through which the connection
// reads the X authority, keeps the authority file's name in one buffer for
// the whole process.
std::mutex& connectionMaking() {
    static std::mutex making;
    return making;
}

} // namespace

struct X11ActiveWindow::State {
    // A connection being made. The server's greeting, which a stopped server
    // never sends, is awaited on a thread of its own; a connection that nobody
    // waits for any longer is closed by that thread.
    struct PendingConnection {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        bool abandoned = false;
        xcb_connection_t* connection = nullptr;
        int screen = 0;
    };

    std::string displayName;
    std::chrono::milliseconds answerLimit;
    // One read at a time; the others wait their turn within their own
    // limit. (A timed mutex would do, but its timed lock is one that the
    // thread checker cannot follow.)
    std::mutex turnLock;
    std::condition_variable turnEnded;
    bool reading = false;
    std::shared_ptr<PendingConnection> pending;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_atom_t activeWindowAtom = XCB_ATOM_NONE;
    xcb_atom_t supportingCheckAtom = XCB_ATOM_NONE;
    xcb_atom_t processAtom = XCB_ATOM_NONE;
    // Set when an answer did not come in time or the connection broke: its
    // late answers would be taken for those of the next read.
    bool broken = false;

    ~State() {
        drop();
        abandonPending();
    }

    void drop() {
        if (connection) xcb_disconnect(connection);
        connection = nullptr;
        broken = false;
    }

    void abandonPending() {
        if (!pending) return;
        std::lock_guard guard(pending->lock);
        if (pending->done && pending->connection) xcb_disconnect(pending->connection);
        pending->abandoned = true;
        pending.reset();
    }

    // The reply to request `sequence` (to be freed), or nothing: an error
    // answer, or none by `deadline`.
    void* await(unsigned sequence, Clock::time_point deadline) {
        if (broken) return nullptr;
        while (true) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
                std::free(error);
                return reply;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            // The connection goes at the end of the read, with every answer
            // still owed on it.
            if (xcb_connection_has_error(connection) || left.count() <= 0) {
                broken = true;
                return nullptr;
            }
            pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&descriptor, 1, static_cast<int>(left.count()));
        }
    }

    template <typename Reply>
    ReplyPointer<Reply> awaitReply(unsigned sequence, Clock::time_point deadline) {
        return ReplyPointer<Reply>(static_cast<Reply*>(await(sequence, deadline)));
    }

    unsigned askProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t words) {
        return xcb_get_property(connection, 0, window, property, type, 0, words).sequence;
    }

    // The one window a property of type WINDOW names; nothing when it is
    // not set.
    std::optional<xcb_window_t> windowProperty(unsigned sequence, Clock::time_point deadline) {
        auto reply = awaitReply<xcb_get_property_reply_t>(sequence, deadline);
        if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
            xcb_get_property_value_length(reply.get()) < 4) {
            return std::nullopt;
        }
        xcb_window_t window = XCB_WINDOW_NONE;
        std::memcpy(&window, xcb_get_property_value(reply.get()), sizeof window);
        return window;
    }

    bool connect(Clock::time_point deadline);
    std::optional<ActiveWindow> readActive(Clock::time_point deadline);
    std::optional<ActiveWindow> programWindow(xcb_window_t window, Clock::time_point deadline);
};

bool X11ActiveWindow::State::connect(Clock::time_point deadline) {
    if (connection) return true;
    if (!pending) {
        const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
        // No display at all (a Wayland session without its X server): no
        // thread is worth starting.
        if (!name || !*name) return false;
        auto started = std::make_shared<PendingConnection>();
        std::thread([started, name = std::string(name)] {
            int screen = 0;
            xcb_connection_t* made = nullptr;
            {
                std::lock_guard making(connectionMaking());
                made = xcb_connect(name.c_str(), &screen);
            }
            std::lock_guard guard(started->lock);
            if (started->abandoned) {
                xcb_disconnect(made);
                return;
            }
            started->connection = made;
            started->screen = screen;
            started->done = true;
            started->finished.notify_all();
        }).detach();
        pending = std::move(started);
    }
    xcb_connection_t* made = nullptr;
    int screen = 0;
    {
        std::unique_lock guard(pending->lock);
        if (!pending->finished.wait_until(guard, deadline, [this] { return pending->done; })) return false;
        made = pending->connection;
        screen = pending->screen;
    }
    pending.reset();
    if (xcb_connection_has_error(made)) {
        xcb_disconnect(made);
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(made));
    for (int skipped = 0; skipped < screen && screens.rem > 0; ++skipped) xcb_screen_next(&screens);
    if (screens.rem <= 0) {
        xcb_disconnect(made);
        return false;
    }
    connection = made;
    root = screens.data->root;

    const char* const names[] = {"_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_PID"};
    xcb_atom_t* const atoms[] = {&activeWindowAtom, &supportingCheckAtom, &processAtom};
    unsigned sequences[3];
    for (int index = 0; index < 3; ++index) {
        sequences[index] =
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(names[index])), names[index])
                .sequence;
    }
    xcb_flush(connection);
    for (int index = 0; index < 3; ++index) {
        auto reply = awaitReply<xcb_intern_atom_reply_t>(sequences[index], deadline);
        if (!reply) {
            drop();
            return false;
        }
        *atoms[index] = reply->atom;
    }
    return true;
}

std::optional<ActiveWindow> X11ActiveWindow::State::readActive(Clock::time_point deadline) {
    const unsigned activeAsked = askProperty(root, activeWindowAtom, XCB_ATOM_WINDOW, 1);
    const unsigned checkAsked = askProperty(root, supportingCheckAtom, XCB_ATOM_WINDOW, 1);
    const unsigned focusAsked = xcb_get_input_focus(connection).sequence;
    xcb_flush(connection);
    const std::optional<xcb_window_t> active = windowProperty(activeAsked, deadline);
    const std::optional<xcb_window_t> check = windowProperty(checkAsked, deadline);
    auto focus = awaitReply<xcb_get_input_focus_reply_t>(focusAsked, deadline);
    if (broken) return std::nullopt;

    // A manager that ended leaves its word behind; the one that runs names
    // its check window on that window itself.
    bool managed = false;
    if (check && *check != XCB_WINDOW_NONE) {
        const unsigned confirmAsked = askProperty(*check, supportingCheckAtom, XCB_ATOM_WINDOW, 1);
        xcb_flush(connection);
        managed = windowProperty(confirmAsked, deadline) == check;
    }
    if (managed && active) {
        if (*active == XCB_WINDOW_NONE) return std::nullopt;
        return programWindow(*active, deadline);
    }
    // Without a manager the program that holds the input focus set it.
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        return std::nullopt;
    }
    return programWindow(focus->focus, deadline);
}

// The program's own window at or above `window`: the first that names its
// class or its process.
std::optional<ActiveWindow> X11ActiveWindow::State::programWindow(xcb_window_t window, Clock::time_point deadline) {
    for (int level = 0; level < climbLimit && window != XCB_WINDOW_NONE && window != root; ++level) {
        const unsigned classAsked = askProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, classWords);
        const unsigned processAsked = askProperty(window, processAtom, XCB_ATOM_CARDINAL, 1);
        const unsigned treeAsked = xcb_query_tree(connection, window).sequence;
        xcb_flush(connection);
        auto classReply = awaitReply<xcb_get_property_reply_t>(classAsked, deadline);
        auto processReply = awaitReply<xcb_get_property_reply_t>(processAsked, deadline);
        auto tree = awaitReply<xcb_query_tree_reply_t>(treeAsked, deadline);
        if (broken) return std::nullopt;

        ActiveWindow found;
        found.identifier = window;
        if (classReply && classReply->type == XCB_ATOM_STRING && classReply->format == 8) {
            // "instance\0class\0"
            const auto* bytes = static_cast<const char*>(xcb_get_property_value(classReply.get()));
            const std::string value(bytes, static_cast<std::size_t>(xcb_get_property_value_length(classReply.get())));
            const std::size_t split = value.find('\0');
            found.instanceName = value.substr(0, split);
            if (split != std::string::npos) {
                const std::string rest = value.substr(split + 1);
                found.className = rest.substr(0, rest.find('\0'));
            }
        }
        if (processReply && processReply->type == XCB_ATOM_CARDINAL && processReply->format == 32 &&
            xcb_get_property_value_length(processReply.get()) >= 4) {
            std::uint32_t process = 0;
            std::memcpy(&process, xcb_get_property_value(processReply.get()), sizeof process);
            if (process > 0 && process <= static_cast<std::uint32_t>(INT32_MAX)) {
                found.processIdentifier = static_cast<std::int32_t>(process);
            }
        }
        if (found.className || found.processIdentifier) return found;
        // A window that went meanwhile has no parent to climb to.
        if (!tree) return std::nullopt;
        window = tree->parent;
    }
    return std::nullopt;
}

X11ActiveWindow::X11ActiveWindow(std::string displayName, std::chrono::milliseconds answerLimit)
    : state_(std::make_shared<State>()) {
    state_->displayName = std::move(displayName);
    state_->answerLimit = answerLimit;
}

X11ActiveWindow::~X11ActiveWindow() = default;

std::optional<ActiveWindow> X11ActiveWindow::read() {
    State& state = *state_;
    const auto deadline = Clock::now() + state.answerLimit;
    {
        std::unique_lock guard(state.turnLock);
        if (!state.turnEnded.wait_until(guard, deadline, [&] { return !state.reading; })) return std::nullopt;
        state.reading = true;
    }
    struct Turn {
        State& state;
        ~Turn() {
            {
                std::lock_guard guard(state.turnLock);
                state.reading = false;
            }
            state.turnEnded.notify_one();
        }
    } turn{state};
    if (!state.connect(deadline)) return std::nullopt;
    std::optional<ActiveWindow> window = state.readActive(deadline);
    // Nothing here asks for events, but a server sends some to every
    // client (a changed keyboard map): they must not pile up.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(state.connection)) std::free(event);
    if (state.broken || xcb_connection_has_error(state.connection)) state.drop();
    return window;
}

} // namespace platform::ui
