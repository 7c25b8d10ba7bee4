/*
 * Measures the shown labels and buttons below a root against the size the layout gave them and
 * describes each misfit in a line. Size and place are checked separately, so one widget can add
 * two lines.
 */
#include "ClippedTextCheck.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

namespace velmora::testing {
namespace {

// Names the widget by its object name, or by its class when it has none, as in QLabel "Save":
// width 80 needed, 60 given.
std::string describe(const QWidget& widget, const QString& text, const std::string& fault) {
    const QString name =
        widget.objectName().isEmpty() ? QString::fromLatin1(widget.metaObject()->className()) : widget.objectName();
    return name.toStdString() + " \"" + text.toStdString() + "\": " + fault;
}

std::string sizes(int needed, int given) {
    return std::to_string(needed) + " needed, " + std::to_string(given) + " given";
}

} // namespace

std::vector<std::string> clippedTexts(const QWidget& root, const QRect& bounds) {
    std::vector<std::string> faults;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        // Asks about visibility relative to the root, so the check also works while the root
        // itself is not shown.
        if (!widget->isVisibleTo(&root)) continue;
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            text = label->text();
            if (text.trimmed().isEmpty()) continue;
            if (label->wordWrap()) {
                // A wrapping label grows downwards: if its text needs 48 pixels at the given width
                // and the label is 32 high, the last lines are cut.
                const int needed = label->heightForWidth(label->width());
                if (needed > label->height())
                    faults.push_back(describe(*label, text, "height " + sizes(needed, label->height())));
            } else if (label->sizeHint().width() > label->width()) {
                faults.push_back(describe(*label, text, "width " + sizes(label->sizeHint().width(), label->width())));
            }
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            text = button->text();
            if (text.trimmed().isEmpty()) continue;
            // A button's size hint holds the title it draws on one line,
            // and nothing for a title it only carries for screen readers.
            const int needed = button->sizeHint().width();
            if (needed > button->width())
                faults.push_back(describe(*button, text, "width " + sizes(needed, button->width())));
        } else {
            continue;
        }
        if (!bounds.isEmpty()) {
            // Moved into the root's coordinates to match the bounds. With bounds 100 wide from 0,
            // a widget at 80 that is 40 wide reaches 120 and is reported.
            const QRect place(widget->mapTo(&root, QPoint(0, 0)), widget->size());
            if (!bounds.contains(place)) faults.push_back(describe(*widget, text, "outside its area"));
        }
    }
    return faults;
}

} // namespace velmora::testing
