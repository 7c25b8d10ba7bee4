#include "Velmora/UI/DashboardWindowController.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/App/AppShellBridge.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
#include "Velmora/UI/DashboardView.h"
#include "Velmora/UI/WindowPresentation.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

namespace {

constexpr QSize contentSize(700, 720);
constexpr QSize smallestContent(620, 620);

// The status line of the controller, for as long as no dashboard view is bound.
QWidget* statusContent(AppModel& model) {
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    auto* status = new QLabel(content);
    status->setObjectName(QStringLiteral("velmora.dashboard.status"));
    status->setAlignment(Qt::AlignCenter);
    status->setWordWrap(true);
    const auto refresh = [status, &model] { status->setText(QString::fromStdString(model.statusPresentationTitle())); };
    refresh();
    QObject::connect(&model, &AppModel::phaseChanged, status, refresh);
    QObject::connect(&model, &AppModel::statusDetailChanged, status, refresh);
    layout->addWidget(status);
    return content;
}

// The desktop's settings command, Ctrl+comma, typed in any window of the
// application, also while the dashboard itself is closed (a shortcut of a
// hidden window would not fire).
class SettingsCommand final : public QObject {
public:
    SettingsCommand(QObject* parent, std::function<void()> open) : QObject(parent), open_(std::move(open)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Comma || (key->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier)
            return false;
        open_();
        return true;
    }

private:
    std::function<void()> open_;
};

} // namespace

DashboardWindow::DashboardWindow() : QWidget(nullptr, Qt::Window) {
    setWindowTitle(QStringLiteral("Velmora"));
    setObjectName(QStringLiteral("velmora.dashboard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget();
    content_->setMinimumSize(smallestContent);
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(placeInScrollingContent(*this, content_));
}

void DashboardWindow::setContent(QWidget* content) {
    if (content) content_->layout()->addWidget(content);
}

void DashboardWindow::setContentMinSize(QSize size) {
    content_->setMinimumSize(size.expandedTo(smallestContent));
}

std::function<QWidget*(AppModel&)>& DashboardWindowController::contentFactory() {
    static std::function<QWidget*(AppModel&)> factory = statusContent;
    return factory;
}

DashboardWindowController& DashboardWindowController::shared() {
    static auto* controller = [] {
        AppModel& model = AppModel::shared();
        return new DashboardWindowController(model, AppShellBridge::shared(), contentFactory()(model));
    }();
    return *controller;
}

DashboardWindowController::DashboardWindowController(AppModel& model, AppShellBridge& bridge, QWidget* content)
    : model_(model), bridge_(bridge), window_(std::make_unique<DashboardWindow>()) {
    window_->setContent(content);
    fitToScreen(*window_, contentSize, smallestContent);
    // The settings are the dashboard's: the settings command brings it forward.
    new SettingsCommand(window_.get(), [this] { present(); });
}

DashboardWindowController::~DashboardWindowController() = default;

void DashboardWindowController::present(WindowShowing showing) {
    if (!window_) return;
    // The login item may have been changed in the desktop's settings since
    // the dashboard last looked, also while its window stayed in front.
    if (auto* dashboard = window_->findChild<DashboardView*>()) dashboard->launchAtLogin().refresh();
    bringForward(*window_, showing);
    bridge_.scheduleDashboardPermissionRefresh(model_);
}

} // namespace velmora
