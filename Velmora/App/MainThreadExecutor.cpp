#include "Velmora/App/MainThreadExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace velmora {

namespace {

class QtMainThreadExecutor final : public MainThreadExecutor {
public:
    void post(std::function<void()> task) override {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application || !task) return;
        QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
    }
};

} // namespace

std::shared_ptr<MainThreadExecutor> MainThreadExecutor::qt() {
    static const std::shared_ptr<MainThreadExecutor> executor = std::make_shared<QtMainThreadExecutor>();
    return executor;
}

} // namespace velmora
