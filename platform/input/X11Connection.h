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
    // first error code it reported meanwhile (0: none).
    int synchronizeAndTakeError();

    // Starts a thread that hands each event (an XEvent*) to `handler`.
    void startReading(std::function<void(void* event)> handler);
    // Stops the reader thread; after it returns the handler is never called
    // again. Must not be called from the handler.
    void stopReading();
    bool isReading() const;
    // Whether the server went away. A lost connection is neither used nor
    // closed again: Xlib's state after the loss may block any later call.
    bool isLost() const { return lost_; }

private:
    _XDisplay* display_ = nullptr;
    int wakeFd_ = -1;
    std::thread reader_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::atomic<bool> lost_ = false;
};

} // namespace platform::input
