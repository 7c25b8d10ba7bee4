#pragma once

#include <functional>
#include <memory>

namespace velmora {

// Where work finished on other threads re-enters the controller: tasks run
// one at a time, in the order they were posted, on the thread that owns the
// user interface. Posting is safe from any thread.
class MainThreadExecutor {
public:
    virtual ~MainThreadExecutor() = default;
    virtual void post(std::function<void()> task) = 0;

    // The running Qt application's event loop; tasks posted before the
    // application exists or after it has gone are dropped.
    static std::shared_ptr<MainThreadExecutor> qt();
};

// Hands `task` to the running Qt application's event loop, as qt() does;
// dropped when there is no application.
void postToQtMainThread(std::function<void()> task);

} // namespace velmora
