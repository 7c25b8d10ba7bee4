#include "platform/input/X11Connection.h"

#include "platform/input/InputError.h"

#include <X11/Xlib.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace platform::input {
namespace {

std::mutex errorLock;
std::map<Display*, int> firstErrors;

// Records the error against its connection instead of ending the process,
// as Xlib's own handler would: a refused grab is an answer, not a crash.
int trapError(Display* display, XErrorEvent* event) {
    std::lock_guard guard(errorLock);
    int& first = firstErrors[display];
    if (first == 0) first = event->error_code;
    return 0;
}

void prepareXlib() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The connections are used from the reader threads and from the
        // callers' threads.
        XInitThreads();
        XSetErrorHandler(trapError);
        // Xlib's own handler ends the process when a server goes away.
        XSetIOErrorHandler([](Display*) { return 0; });
    });
}

} // namespace

X11Connection::X11Connection(const std::string& displayName) {
    prepareXlib();
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display_) {
        throw InputError(InputError::Kind::noDisplay, -1,
                         "cannot connect to the X display " +
                             (displayName.empty() ? std::string("$DISPLAY") : displayName));
    }
    // A server that goes away ends the connection, not the process; the
    // reader then stops and the connection reports it.
    XSetIOErrorExitHandler(
        display_, [](Display*, void* connection) { static_cast<X11Connection*>(connection)->lost_ = true; }, this);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

X11Connection::~X11Connection() {
    stopReading();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    {
        std::lock_guard guard(errorLock);
        firstErrors.erase(display_);
    }
    if (lost_) {
        // Only the socket is released; the rest of Xlib's state stays, since
        // closing a display whose server went away can block for good.
        ::close(ConnectionNumber(display_));
#if defined(__SANITIZE_ADDRESS__)
        __lsan_ignore_object(display_);
#endif
    } else {
        XCloseDisplay(display_);
    }
}

int X11Connection::synchronizeAndTakeError() {
    if (lost_) return 0;
    XSync(display_, False);
    // Events that came in ahead of the reply now wait in Xlib's queue, with
    // nothing left on the socket to wake the reader.
    wakeReader();
    std::lock_guard guard(errorLock);
    auto found = firstErrors.find(display_);
    if (found == firstErrors.end()) return 0;
    int error = found->second;
    firstErrors.erase(found);
    return error;
}

void X11Connection::startReading(std::function<void(void* event)> handler) {
    stopReading();
    alive_ = std::make_shared<std::atomic<bool>>(true);
    reader_ = std::thread([this, handler = std::move(handler), alive = alive_] {
        Display* display = display_;
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        while (true) {
            while (!lost_ && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                handler(&event);
            }
            if (lost_) break;
            // No deadline: the server's data wakes the poll, and a round trip
            // that may have taken events in from the socket writes the wake
            // descriptor.
            int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                uint64_t drained = 0;
                [[maybe_unused]] auto read = ::read(wakeFd_, &drained, sizeof drained);
                if (stopping_) break;
            }
            if (fds[0].revents & (POLLHUP | POLLERR)) break;
        }
        *alive = false;
    });
}

void X11Connection::stopReading() {
    if (!reader_.joinable()) return;
    stopping_ = true;
    wakeReader();
    reader_.join();
    uint64_t drained = 0;
    [[maybe_unused]] auto read = ::read(wakeFd_, &drained, sizeof drained);
    stopping_ = false;
}

void X11Connection::wakeReader() {
    if (wakeFd_ < 0) return;
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

bool X11Connection::isReading() const {
    return reader_.joinable() && alive_ && *alive_;
}

} // namespace platform::input
