#include "Velmora/App/MainThreadExecutor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <deque>
#include <mutex>

namespace velmora {

namespace {

// The tasks wait here, under a lock of ours, and Qt's event loop is only
// woken to run the next one. Qt makes the wake-up event itself (a clone),
// so that nothing this process hands over passes through Qt's own queue,
// whose locks ThreadSanitizer cannot see.
struct PendingTasks {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};

PendingTasks& pendingTasks() {
    static PendingTasks* const pending = new PendingTasks;
    return *pending;
}

QEvent::Type wakeType() {
    static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
    return registered;
}

// Runs the next task for each wake-up, on the thread of the application
// that was running when the first task came. Tasks still waiting when that
// application goes are dropped with it, as posted events are.
class TaskReceiver final : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() != wakeType()) return QObject::event(event);
        if (!watchingApplication_) {
            watchingApplication_ = true;
            QObject::connect(QCoreApplication::instance(), &QObject::destroyed, this, [this] {
                watchingApplication_ = false;
                std::deque<std::function<void()>> dropped;
                {
                    std::lock_guard lock(pendingTasks().mutex);
                    dropped.swap(pendingTasks().tasks);
                }
            });
        }
        std::function<void()> task;
        {
            std::lock_guard lock(pendingTasks().mutex);
            if (pendingTasks().tasks.empty()) return true;
            task = std::move(pendingTasks().tasks.front());
            pendingTasks().tasks.pop_front();
        }
        task();
        return true;
    }

private:
    bool watchingApplication_ = false;
};

class QtMainThreadExecutor final : public MainThreadExecutor {
public:
    void post(std::function<void()> task) override { postToQtMainThread(std::move(task)); }
};

} // namespace

void postToQtMainThread(std::function<void()> task) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || !task) return;
    static TaskReceiver* const receiver = [application] {
        auto* made = new TaskReceiver;
        made->moveToThread(application->thread());
        return made;
    }();
    {
        std::lock_guard lock(pendingTasks().mutex);
        pendingTasks().tasks.push_back(std::move(task));
    }
    const QEvent wake(wakeType());
    QCoreApplication::postEvent(receiver, wake.clone());
}

std::shared_ptr<MainThreadExecutor> MainThreadExecutor::qt() {
    static const std::shared_ptr<MainThreadExecutor> executor = std::make_shared<QtMainThreadExecutor>();
    return executor;
}

} // namespace velmora
