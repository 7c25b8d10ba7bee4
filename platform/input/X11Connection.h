#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Kept free of the X11 headers: the display is only forward-declared.
struct _XDisplay;

namespace platform::input {

// One connection to the X server, with an optional thread that reads its
// events. Errors the server reports for requests on this connection are
// trapped (Xlib's default would end the process) and can be collected after
// a round trip.
class X11Connection {
public:
    // Connects to `displayName` (empty: $DISPLAY); throws InputError.
    explicit X11Connection(const std::string& displayName);
    // Stops the reader, then closes the connection.
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    _XDisplay* display() const { return display_; }

    // Waits for the server to handle everything sent so far and answers the
    // first error code it reported meanwhile (0: none). Events it takes in
    // on the way are handed to the reader, which is woken for them.
    int synchronizeAndTakeError();

    // Starts a thread that hands each event (an XEvent*) to `handler`. It
    // sleeps until the server sends something or a round trip wakes it: a
    // round trip from another thread on a connection being read goes
    // through synchronizeAndTakeError, so that events it takes in from the
    // socket are not left waiting in Xlib's queue. The handler may make
    // any call on the connection.
    void startReading(std::function<void(void* event)> handler);
    // Stops the reader thread; after it returns the handler is never called
    // again. Must not be called from the handler.
    void stopReading();
    bool isReading() const;
    // Whether the server went away. A lost connection is neither used nor
    // closed again: Xlib's state after the loss may block any later call.
    bool isLost() const { return lost_; }

private:
    void wakeReader();

    _XDisplay* display_ = nullptr;
    // Written to stop the reader and when a round trip may have queued
    // events for it.
    int wakeFd_ = -1;
    std::atomic<bool> stopping_ = false;
    std::thread reader_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::atomic<bool> lost_ = false;
};

} // namespace platform::input
