#include "UiTestSession.h"

#include "Velmora/UI/VelmoraChevron.h"
#include "Velmora/UI/VelmoraSymbol.h"
#include "platform/testing/Waiting.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace velmora::testing {

namespace {

// Ends the application when the cases are over, before the process's own
// exit: Qt's clean-up routines read caches (the icon theme's among them)
// that static destruction would already have taken away.
class ApplicationTearDown final : public ::testing::Environment {
public:
    explicit ApplicationTearDown(std::unique_ptr<QApplication>& application) : application_(application) {}
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication>& application_;
};

} // namespace

UiTestSession& UiTestSession::shared() {
    static UiTestSession session;
    return session;
}

std::string& UiTestSession::screen() {
    static std::string geometry = "1024x768x24";
    return geometry;
}

UiTestSession::UiTestSession() : xvfb(screen()) {
    setenv("DISPLAY", xvfb.displayName().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt keeps its runtime files here rather than in a shared folder.
    setenv("XDG_RUNTIME_DIR", runtimeFolder_.path().c_str(), 1);
    // Measurements are in device pixels: one per point.
    setenv("QT_SCALE_FACTOR", "1", 1);
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    static int argc = 1;
    static char name[] = "velmora_ui_tests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The pictures the build ships, as the program finds its own beside it.
    VelmoraSymbol::useIconFolder(std::filesystem::path(VELMORA_BUILT_RESOURCE_FOLDER) / "icons");
    ::testing::AddGlobalTestEnvironment(new ApplicationTearDown(application_));
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + platform::testing::waitLimit(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void processEventsFor(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool showActive(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
    return waitUntil([&] { return window.isActiveWindow() && window.isVisible(); });
}

QImage renderAlone(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Colours read back without the premultiplied alpha.
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool near(const QColor& actual, const QColor& expected, int tolerance) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance &&
           std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

QColor iconTint(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QColor strongest(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > strongest.alpha()) strongest = pixel;
        }
    }
    return strongest;
}

std::vector<std::pair<QString, QColor>> shownColours(QWidget& root) {
    std::vector<std::pair<QString, QColor>> found;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.push_back(&root);
    for (QWidget* widget : widgets) {
        const QString name = QString::fromLatin1(widget->metaObject()->className());
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (!label->text().isEmpty()) found.emplace_back(name, label->palette().color(QPalette::WindowText));
            if (!label->pixmap().isNull()) found.emplace_back(name + " symbol", iconTint(label->pixmap()));
        }
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->icon().isNull())
            found.emplace_back(name + " icon", iconTint(button->icon().pixmap(16, 16)));
        if (auto* chevron = dynamic_cast<VelmoraChevron*>(widget)) found.emplace_back(name, chevron->color());
        if (auto* symbol = dynamic_cast<VelmoraSymbolView*>(widget))
            found.emplace_back(QStringLiteral("symbol ") + QString::fromStdString(symbol->name()), symbol->color());
    }
    return found;
}

std::vector<QPropertyAnimation*> runningAnimations(const QObject& root) {
    std::vector<QPropertyAnimation*> found;
    QList<QPropertyAnimation*> candidates = root.findChildren<QPropertyAnimation*>();
    if (auto* own = qobject_cast<QPropertyAnimation*>(const_cast<QObject*>(&root))) candidates.prepend(own);
    for (QPropertyAnimation* animation : candidates) {
        if (animation->state() == QAbstractAnimation::Running) found.push_back(animation);
    }
    return found;
}

void finishAnimations(const QObject& root) {
    for (QPropertyAnimation* animation : runningAnimations(root)) animation->setCurrentTime(animation->totalDuration());
    // Their ends may delete pictures and the animations themselves.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

ReducedMotion::ReducedMotion() : previousStyleSheet_(qApp->styleSheet()) {
    qApp->setStyleSheet(QStringLiteral("* { widget-animation-duration: 0; }"));
}

ReducedMotion::~ReducedMotion() {
    qApp->setStyleSheet(previousStyleSheet_);
}

} // namespace velmora::testing
