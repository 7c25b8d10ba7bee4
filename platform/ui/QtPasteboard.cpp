#include "platform/ui/QtPasteboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

namespace platform::ui {

struct QtPasteboard::State {
    int64_t changeCount = 0;
    // Whether the clipboard held our own write when we last looked.
    bool ownsLastWrite = false;
    QMetaObject::Connection changed;
};

QtPasteboard::QtPasteboard() : state_(std::make_shared<State>()) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    std::weak_ptr<State> weak = state_;
    state_->changed = QObject::connect(clipboard, &QClipboard::changed, [weak, clipboard](QClipboard::Mode mode) {
        auto state = weak.lock();
        if (!state || mode != QClipboard::Clipboard) return;
        // Our own writes are counted where they are made.
        if (clipboard->ownsClipboard()) return;
        ++state->changeCount;
        state->ownsLastWrite = false;
    });
}

QtPasteboard::~QtPasteboard() {
    QObject::disconnect(state_->changed);
}

int64_t QtPasteboard::changeCount() {
    // Another owner may have taken the clipboard before its notice was
    // handled; ownership is known at once.
    if (state_->ownsLastWrite && !QGuiApplication::clipboard()->ownsClipboard()) {
        ++state_->changeCount;
        state_->ownsLastWrite = false;
    }
    return state_->changeCount;
}

void QtPasteboard::clearContents() {
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    ++state_->changeCount;
    state_->ownsLastWrite = false;
}

bool QtPasteboard::setString(std::string_view text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QClipboard::Clipboard);
    ++state_->changeCount;
    state_->ownsLastWrite = clipboard->ownsClipboard();
    return state_->ownsLastWrite;
}

std::optional<std::string> QtPasteboard::string() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void waitRunningEvents(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

void processPendingEvents() {
    QCoreApplication::processEvents();
}

} // namespace platform::ui
