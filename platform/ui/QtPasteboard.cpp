#include "platform/ui/QtPasteboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <QTimer>

#include <thread>

namespace platform::ui {

struct QtPasteboard::State {
    int64_t changeCount = 0;
    // Whether the clipboard held our own write when we last looked.
    bool ownsLastWrite = false;
    QMetaObject::Connection changed;
    // The last write, and how often others read it; our own reads go
    // through the same data and are not counted.
    int64_t write = 0;
    int64_t reads = 0;
    bool readingOurselves = false;
};

namespace {

// Our text as the clipboard hands it out: Qt asks it for the text whenever
// a program reads the clipboard, so the reads of each write can be counted.
class CountedText final : public QMimeData {
public:
    CountedText(std::weak_ptr<QtPasteboard::State> state, int64_t write) : state_(std::move(state)), write_(write) {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (auto state = state_.lock(); state && state->write == write_ && !state->readingOurselves) ++state->reads;
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::weak_ptr<QtPasteboard::State> state_;
    const int64_t write_;
};

} // namespace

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
    auto* data = new CountedText(state_, ++state_->write);
    data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // Qt's Wayland clipboard reads the text once itself, to offer it in
    // UTF-8 too.
    state_->readingOurselves = true;
    clipboard->setMimeData(data, QClipboard::Clipboard);
    state_->readingOurselves = false;
    state_->reads = 0;
    ++state_->changeCount;
    state_->ownsLastWrite = clipboard->ownsClipboard();
    return state_->ownsLastWrite;
}

std::optional<std::string> QtPasteboard::string() {
    state_->readingOurselves = true;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    std::optional<std::string> text;
    if (data && data->hasText()) text = data->text().toStdString();
    state_->readingOurselves = false;
    return text;
}

std::optional<int64_t> QtPasteboard::readsOfLastWrite() {
    return state_->reads;
}

bool QtPasteboard::setPrimarySelection(std::string_view text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return false;
    clipboard->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QClipboard::Selection);
    return clipboard->ownsSelection();
}

void waitRunningEvents(std::chrono::milliseconds duration) {
    // Another thread (the look-up of a dictation's field) has no events of
    // the window's to serve: a nested loop there would only spin one up.
    const QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) {
        std::this_thread::sleep_for(duration);
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

void processPendingEvents() {
    QCoreApplication::processEvents();
}

} // namespace platform::ui
