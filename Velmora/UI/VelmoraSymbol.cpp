/*
 * Finds a picture for a symbol name and paints it or wraps it as an icon. `paint` tries the shapes
 * drawn here, then the shipped SVG, then the desktop theme, while `icon` asks the theme first.
 * Shipped pictures come through `shippedPicture`, a cache tied to the current icon folder; the
 * folder is guarded by a lock, the cache is not. Icons made here hold a drawing function rather
 * than pixels, so they go through the lookup again each time they are drawn.
 */
#include "Velmora/UI/VelmoraSymbol.h"

#include "Velmora/Localization/ApplicationResources.h"
#include "platform/ui/SystemSymbol.h"

#include <QApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace velmora {

namespace {

// This list decides what `paintDrawn` accepts, so it must match the branches there. A listed name
// without a branch would count as known yet paint nothing, and a branch for an unlisted name would
// never be reached.
constexpr std::array<std::string_view, 16> drawnSymbolNames = {"mic.fill",
                                                               "globe",
                                                               "checkmark",
                                                               "exclamationmark.triangle.fill",
                                                               "xmark",
                                                               "waveform",
                                                               "text.cursor",
                                                               "tray.and.arrow.down.fill",
                                                               "macwindow",
                                                               "checklist",
                                                               "arrow.triangle.2.circlepath",
                                                               "power",
                                                               "mic.slash.fill",
                                                               "record.circle",
                                                               "stop.circle.fill",
                                                               "chevron.down"};

bool isDrawnSymbol(const std::string& name) {
    for (const auto drawn : drawnSymbolNames) {
        if (drawn == name) return true;
    }
    return false;
}

// The symbols are drawn in a unit square (0..1 each way) scaled to the box.
void strokeLine(QPainter& painter, QPointF from, QPointF to) {
    painter.drawLine(from, to);
}

// Guards the chosen folder. Unset means it has not been looked up yet, while an empty path means
// there is no folder to read from.
std::mutex iconFolderLock;
std::optional<std::filesystem::path> chosenIconFolder;

// Each shipped picture is read once per folder; an absent one is
// remembered as absent. Used on the interface's thread only.
QSvgRenderer* shippedPicture(const std::string& name) {
    static std::map<std::string, std::unique_ptr<QSvgRenderer>> pictures;
    static std::filesystem::path readFrom;
    const std::filesystem::path folder = VelmoraSymbol::iconFolder();
    // A change of folder destroys the renderers of the old one, so callers must not keep a
    // returned pointer beyond their immediate use.
    if (folder != readFrom) {
        pictures.clear();
        readFrom = folder;
    }
    // The entry found may hold null, which records that the name has no picture and saves another
    // read.
    if (const auto found = pictures.find(name); found != pictures.end()) return found->second.get();
    std::unique_ptr<QSvgRenderer> picture;
    // Names are file names of the folder, never paths.
    if (!folder.empty() && !name.empty() && name.find('/') == std::string::npos && name.front() != '.') {
        picture = std::make_unique<QSvgRenderer>(QString::fromStdString((folder / (name + ".svg")).string()));
        // A file that is missing or cannot be parsed ends up as null, just like a name refused
        // above.
        if (!picture->isValid()) picture.reset();
    }
    // The map owns the renderer; the caller gets a borrowed pointer, or null.
    return pictures.emplace(name, std::move(picture)).first->second.get();
}

QImage transparentImage(const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before anything is drawn over it.
    image.fill(Qt::transparent);
    return image;
}

// The picture's shape filled with one colour, as a template image is.
QImage inOneColour(QImage image, const QColor& color) {
    QPainter painter(&image);
    // Keeps the picture's alpha and replaces its colour: a half-transparent edge pixel becomes
    // `color` at half strength, and empty pixels stay empty.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

QImage renderedPicture(QSvgRenderer& picture, const QSize& size) {
    QImage image = transparentImage(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    picture.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

// An icon drawn anew at each size asked of it, so it stays sharp at every
// size and scale.
class DrawnIconEngine final : public QIconEngine {
public:
    // The function is copied into each clone and may run long after the icon was made, so it must
    // own what it uses.
    explicit DrawnIconEngine(std::function<void(QPainter&, const QRect&)> draw) : draw_(std::move(draw)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override { draw_(*painter, rect); }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        QImage image = transparentImage(size);
        {
            // The inner scope ends the painter before the image is converted to a pixmap.
            QPainter painter(&image);
            draw_(painter, QRect(QPoint(0, 0), size));
        }
        QPixmap picture = QPixmap::fromImage(image);
        // Only the disabled look is derived, by the application's style; the other modes share the
        // plain picture.
        if (mode == QIcon::Disabled && QApplication::style()) {
            QStyleOption option;
            return QApplication::style()->generatedIconPixmap(mode, picture, &option);
        }
        return picture;
    }

    QIconEngine* clone() const override { return new DrawnIconEngine(draw_); }
    QString key() const override { return QStringLiteral("VelmoraSymbol"); }

private:
    std::function<void(QPainter&, const QRect&)> draw_;
};

// The application's own shapes; false for a name it does not draw.
bool paintDrawn(QPainter& painter, const std::string& name, const QRectF& box, const QColor& color);

} // namespace

// Takes effect at the next lookup, when `shippedPicture` sees a different folder and empties its
// cache. Icons from `shippedIcon` follow as well, since they look their picture up at each
// drawing.
void VelmoraSymbol::useIconFolder(std::filesystem::path folder) {
    std::lock_guard guard(iconFolderLock);
    chosenIconFolder = std::move(folder);
}

std::filesystem::path VelmoraSymbol::iconFolder() {
    std::lock_guard guard(iconFolderLock);
    // Asks for the resources once, unless a folder was set before. Without resources the empty
    // path is stored, and `shippedPicture` then refuses every name.
    if (!chosenIconFolder) {
        const auto resources = ApplicationResources::folder();
        chosenIconFolder = resources ? *resources / "icons" : std::filesystem::path();
    }
    // Returned as a copy made under the lock, so a later change cannot affect the caller.
    return *chosenIconFolder;
}

bool VelmoraSymbol::hasOwnPicture(const std::string& name) {
    // The drawn names are checked first, which spares them a look at the disk.
    return isDrawnSymbol(name) || shippedPicture(name) != nullptr;
}

bool VelmoraSymbol::isKnown(const std::string& name) {
    return hasOwnPicture(name) || !platform::ui::SystemSymbol::icon(name).isNull();
}

void VelmoraSymbol::paint(QPainter& painter, const std::string& name, const QRectF& box, const QColor& color) {
    // A drawn name ends here even when the box is empty, so it never falls through to a file or
    // theme icon.
    if (paintDrawn(painter, name, box, color)) return;
    const double side = std::min(box.width(), box.height());
    if (side <= 0) return;
    // The largest square centred in the box: a box of 30 by 20 gives a side of 20, set in by 5 at
    // left and right.
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Renders at device pixels to stay sharp: a side of 18 at a ratio of 1.25 is 22.5, rounded up
    // to 23.
    const int pixels = static_cast<int>(std::ceil(side * scale));
    QImage picture;
    if (QSvgRenderer* shipped = shippedPicture(name)) {
        picture = renderedPicture(*shipped, QSize(pixels, pixels));
    } else {
        const QIcon theme = platform::ui::SystemSymbol::icon(name);
        if (theme.isNull()) return;
        // The theme may answer with another size, which drawing into `square` evens out. The
        // conversion ensures an alpha channel, which the recolouring relies on.
        picture = theme.pixmap(QSize(pixels, pixels)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (picture.isNull()) return;
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Recolouring is done on the separate image, so the compositing mode never touches what is
    // already on the target.
    painter.drawImage(square, inOneColour(std::move(picture), color));
    painter.restore();
}

QIcon VelmoraSymbol::icon(const std::string& name, const QColor& color) {
    QIcon theme = platform::ui::SystemSymbol::icon(name);
    // A theme icon is returned as it is, and `color` then has no effect.
    if (!theme.isNull()) return theme;
    if (!hasOwnPicture(name)) return {};
    // Name and colour are captured by value because the icon outlives this call.
    return QIcon(new DrawnIconEngine([name, color](QPainter& painter, const QRect& rect) {
        VelmoraSymbol::paint(painter, name, QRectF(rect), color);
    }));
}

QIcon VelmoraSymbol::shippedIcon(const std::string& name) {
    if (!shippedPicture(name)) return {};
    return QIcon(new DrawnIconEngine([name](QPainter& painter, const QRect& rect) {
        // Looked up again rather than captured, because a change of folder destroys the renderer.
        // If the new folder lacks the picture, nothing is drawn.
        if (QSvgRenderer* picture = shippedPicture(name)) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            picture->render(&painter, QRectF(rect));
        }
    }));
}

namespace {

// Draws in a unit square that the painter maps onto the largest centred square of the box. Each
// branch may change pen and brush freely, as the save and restore around them undo it. The result
// says whether the name belongs here, not whether anything became visible.
bool paintDrawn(QPainter& painter, const std::string& name, const QRectF& box, const QColor& color) {
    if (!isDrawnSymbol(name)) return false;
    const double side = std::min(box.width(), box.height());
    if (side <= 0) return true;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The shift must come before the scaling, so that it counts in the box's units; (0.5, 0.5)
    // then lands on the box's centre.
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side, side);
    // Pen widths scale with the shape: 0.11 on a side of 20 is a stroke 2.2 wide.
    QPen pen(color, 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    if (name == "mic.fill" || name == "mic.slash.fill") {
        painter.setBrush(color);
        // The body is filled without a pen, which would widen it by half a stroke on each side.
        // The radius of 0.16 is half its width, so the ends are fully round.
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0.34, 0.04, 0.32, 0.56), 0.16, 0.16);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath cup;
        cup.moveTo(0.2, 0.42);
        // The curve's lowest point is at 0.75, where the stem below takes over at 0.76.
        cup.cubicTo(0.2, 0.86, 0.8, 0.86, 0.8, 0.42);
        painter.drawPath(cup);
        strokeLine(painter, {0.5, 0.76}, {0.5, 0.94});
        if (name == "mic.slash.fill") strokeLine(painter, {0.12, 0.1}, {0.88, 0.9});
    } else if (name == "globe") {
        painter.setPen(QPen(color, 0.08));
        painter.drawEllipse(QRectF(0.08, 0.08, 0.84, 0.84));
        painter.drawEllipse(QRectF(0.3, 0.08, 0.4, 0.84));
        strokeLine(painter, {0.08, 0.5}, {0.92, 0.5});
        strokeLine(painter, {0.5, 0.08}, {0.5, 0.92});
        // At 0.21 from the centre, the circle of radius 0.42 reaches about 0.36 to each side.
        // These lines reach 0.33, and their square caps carry them onto its stroke.
        strokeLine(painter, {0.17, 0.29}, {0.83, 0.29});
        strokeLine(painter, {0.17, 0.71}, {0.83, 0.71});
    } else if (name == "checkmark") {
        QPainterPath check;
        check.moveTo(0.16, 0.52);
        check.lineTo(0.4, 0.76);
        check.lineTo(0.86, 0.24);
        painter.setPen(QPen(color, 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(check);
    } else if (name == "exclamationmark.triangle.fill") {
        QPainterPath triangle;
        triangle.moveTo(0.5, 0.08);
        triangle.lineTo(0.95, 0.9);
        triangle.lineTo(0.05, 0.9);
        triangle.closeSubpath();
        painter.fillPath(triangle, color);
        // The mark is black whatever `color` is, so that it stands out from the filled triangle.
        painter.setPen(QPen(Qt::black, 0.1, Qt::SolidLine, Qt::RoundCap));
        strokeLine(painter, {0.5, 0.38}, {0.5, 0.62});
        // A line this short is all round cap and shows as the dot of the mark.
        strokeLine(painter, {0.5, 0.77}, {0.5, 0.78});
    } else if (name == "xmark") {
        painter.setPen(QPen(color, 0.13, Qt::SolidLine, Qt::RoundCap));
        strokeLine(painter, {0.22, 0.22}, {0.78, 0.78});
        strokeLine(painter, {0.78, 0.22}, {0.22, 0.78});
    } else if (name == "waveform") {
        const std::array<double, 7> heights{0.2, 0.5, 0.8, 0.4, 0.65, 0.3, 0.15};
        for (std::size_t i = 0; i < heights.size(); ++i) {
            // The seven bars stand at 0.11, 0.24 and so on up to 0.89, evenly about the middle;
            // the tallest runs from 0.1 to 0.9.
            const double x = 0.11 + 0.13 * static_cast<double>(i);
            strokeLine(painter, {x, 0.5 - heights[i] / 2}, {x, 0.5 + heights[i] / 2});
        }
    } else if (name == "text.cursor") {
        strokeLine(painter, {0.5, 0.12}, {0.5, 0.88});
        strokeLine(painter, {0.34, 0.12}, {0.66, 0.12});
        strokeLine(painter, {0.34, 0.88}, {0.66, 0.88});
    } else if (name == "tray.and.arrow.down.fill") {
        QPainterPath tray;
        tray.moveTo(0.08, 0.6);
        tray.lineTo(0.32, 0.6);
        tray.lineTo(0.38, 0.72);
        tray.lineTo(0.62, 0.72);
        tray.lineTo(0.68, 0.6);
        tray.lineTo(0.92, 0.6);
        tray.lineTo(0.92, 0.92);
        tray.lineTo(0.08, 0.92);
        tray.closeSubpath();
        painter.fillPath(tray, color);
        // The arrow's shaft, with the two strokes of its head meeting at (0.5, 0.5), above the
        // tray's notch.
        strokeLine(painter, {0.5, 0.08}, {0.5, 0.48});
        strokeLine(painter, {0.34, 0.34}, {0.5, 0.5});
        strokeLine(painter, {0.66, 0.34}, {0.5, 0.5});
    } else if (name == "macwindow") {
        painter.drawRoundedRect(QRectF(0.1, 0.16, 0.8, 0.68), 0.1, 0.1);
        strokeLine(painter, {0.1, 0.34}, {0.9, 0.34});
    } else if (name == "checklist") {
        for (int row = 0; row < 3; ++row) {
            // The rows lie at 0.22, 0.5 and 0.78, each with a small tick and a line beside it.
            const double y = 0.22 + 0.28 * row;
            strokeLine(painter, {0.1, y}, {0.18, y + 0.06});
            strokeLine(painter, {0.18, y + 0.06}, {0.3, y - 0.08});
            strokeLine(painter, {0.42, y}, {0.9, y});
        }
    } else if (name == "arrow.triangle.2.circlepath") {
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from the right. The two
        // arcs cover 30 to 180 and 210 to 360 degrees, leaving two gaps of 30 degrees.
        painter.drawArc(QRectF(0.14, 0.14, 0.72, 0.72), 30 * 16, 150 * 16);
        painter.drawArc(QRectF(0.14, 0.14, 0.72, 0.72), 210 * 16, 150 * 16);
        strokeLine(painter, {0.81, 0.32}, {0.84, 0.14});
        strokeLine(painter, {0.19, 0.68}, {0.16, 0.86});
    } else if (name == "power") {
        // From 120 degrees through 300 more the arc ends at 60, which leaves a 60 degree gap at
        // the top for the upright line.
        painter.drawArc(QRectF(0.14, 0.18, 0.72, 0.72), 120 * 16, 300 * 16);
        strokeLine(painter, {0.5, 0.08}, {0.5, 0.5});
    } else if (name == "record.circle") {
        painter.drawEllipse(QRectF(0.1, 0.1, 0.8, 0.8));
        painter.setBrush(color);
        // The pen is still set, so the dot comes out 0.36 + 0.11 = 0.47 across.
        painter.drawEllipse(QRectF(0.32, 0.32, 0.36, 0.36));
    } else if (name == "stop.circle.fill") {
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(0.06, 0.06, 0.88, 0.88));
        // The inner square is white whatever `color` is.
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(0.34, 0.34, 0.32, 0.32));
    } else if (name == "chevron.down") {
        QPainterPath chevron;
        chevron.moveTo(0.2, 0.36);
        chevron.lineTo(0.5, 0.66);
        chevron.lineTo(0.8, 0.36);
        painter.drawPath(chevron);
    }
    painter.restore();
    return true;
}

} // namespace

VelmoraSymbolView::VelmoraSymbolView(std::string name, double pointSize, QColor color, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), pointSize_(pointSize), color_(color) {
    setAttribute(Qt::WA_TranslucentBackground);
    const int side = static_cast<int>(std::ceil(pointSize_));
    // Only a minimum, with fractions rounded up: a size of 12.5 asks for 13. A layout may make the
    // view larger.
    setMinimumSize(side, side);
}

void VelmoraSymbolView::setColor(const QColor& color) {
    // Setting the same colour again costs no repaint.
    if (color == color_) return;
    color_ = color;
    update();
}

void VelmoraSymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box(QPointF(0, 0), QSizeF(pointSize_, pointSize_));
    // Moves the square to the middle of the widget; extra room leaves the symbol at its point size
    // instead of enlarging it.
    VelmoraSymbol::paint(painter, name_, box.translated(rect().center() - box.center()), color_);
}

} // namespace velmora
