// A small application with the kinds of text field that dictation meets: a
// single-line field, a multi-line one, a password field and a read-only
// field (which the toolkit reports editable and read-only at once). The
// desktop tests drive it through its standard input:
//   focus plain|area|password|readonly
//                               gives that field the keyboard focus
//   activate                    makes the window the active one
//   copy <text>                 puts the text on the clipboard and writes
//                               "copied" to standard error
//   text <text>                 fills the single-line field, caret at its end
//   refuse accessible edits     the single-line field undoes every change
//                               that is not typed or pasted (accessibility's
//                               edits), as fields do whose toolkit ignores them
//   accept accessible edits     and takes them again
// It writes "ready" to standard error once its window is shown, and ends at
// the end of its input.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? argv[1] : "Text window");
    auto layout = new QVBoxLayout(&window);
    auto plain = new QLineEdit(QStringLiteral("Hallo "));
    plain->setAccessibleName(QStringLiteral("plain"));
    auto area = new QTextEdit();
    area->setAccessibleName(QStringLiteral("area"));
    auto password = new QLineEdit();
    password->setAccessibleName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    layout->addWidget(plain);
    layout->addWidget(area);
    layout->addWidget(password);
    auto readOnly = new QLineEdit(QStringLiteral("Nur lesen"));
    readOnly->setAccessibleName(QStringLiteral("readonly"));
    readOnly->setReadOnly(true);
    layout->addWidget(readOnly);
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    plain->setFocus();

    // What the user typed or pasted (or the test set), which a refusing
    // field keeps.
    bool refusesAccessibleEdits = false;
    QString accepted = plain->text();
    QObject::connect(plain, &QLineEdit::textEdited, [&](const QString& text) { accepted = text; });
    QObject::connect(plain, &QLineEdit::textChanged, [&](const QString& text) {
        if (!refusesAccessibleEdits) {
            accepted = text;
        } else if (text != accepted) {
            plain->setText(accepted);
        }
    });

    auto activate = [&window] {
        window.raise();
        window.activateWindow();
    };
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            application.quit();
            return;
        }
        pending.append(buffer, static_cast<size_t>(count));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::string command = pending.substr(0, end);
            if (command == "activate") activate();
            if (command == "focus plain") plain->setFocus();
            if (command == "focus area") area->setFocus();
            if (command == "focus password") password->setFocus();
            if (command == "focus readonly") readOnly->setFocus();
            if (command.rfind("focus ", 0) == 0) activate();
            if (command.rfind("copy ", 0) == 0) {
                QApplication::clipboard()->setText(QString::fromStdString(command.substr(5)));
                std::fputs("copied\n", stderr);
                std::fflush(stderr);
            }
            if (command == "refuse accessible edits") refusesAccessibleEdits = true;
            if (command == "accept accessible edits") refusesAccessibleEdits = false;
            if (command.rfind("text ", 0) == 0) {
                accepted = QString::fromStdString(command.substr(5));
                plain->setText(accepted);
            }
        }
    });
    std::fputs("ready\n", stderr);
    std::fflush(stderr);
    return application.exec();
}
