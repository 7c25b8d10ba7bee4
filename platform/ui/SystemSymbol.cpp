#include "platform/ui/SystemSymbol.h"

#include <QImage>
#include <QPixmap>
#include <QString>

#include <array>
#include <utility>

namespace platform::ui {
namespace {

// Symbol names as the views use them, beside the freedesktop icon names
// that show the same thing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> symbolTable{{
    {"arrow.down.circle", "emblem-downloads"},
    {"arrow.down.circle.fill", "emblem-downloads"},
    {"arrow.right", "go-next"},
    {"arrow.triangle.2.circlepath", "view-refresh"},
    {"checkmark", "emblem-default"},
    {"checkmark.circle.fill", "emblem-default"},
    {"circle", "user-offline"},
    {"doc.on.doc", "edit-copy"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"exclamationmark.triangle.fill", "dialog-warning"},
    {"externaldrive.badge.timemachine", "document-save"},
    {"folder", "folder-visiting"},
    {"gear", "preferences-system"},
    {"hand.raised.fill", "security-high"},
    {"lock.fill", "changes-prevent"},
    {"mic.fill", "microphone-sensitivity-high"},
    {"minus.circle", "list-remove"},
    {"mic.slash.fill", "microphone-sensitivity-muted"},
    {"plus", "list-add"},
    {"plus.circle.fill", "list-add"},
    {"power", "system-shutdown"},
    {"square.and.arrow.down", "document-save"},
    {"stop.fill", "media-playback-stop"},
    {"text.badge.plus", "accessories-text-editor"},
    {"text.bubble", "mail-unread"},
    {"text.quote", "format-justify-left"},
    {"trash", "edit-delete"},
    {"waveform", "audio-volume-high"},
    {"waveform.badge.mic", "microphone-sensitivity-high"},
    {"xmark", "window-close"},
    {"xmark.circle", "process-stop"},
}};

// Whether a picture has a pixel that is not fully transparent; an icon
// whose files have gone (the theme's folders changed while the program
// runs) still gives a picture, an empty one.
bool showsAnything(const QImage& picture) {
    if (picture.isNull()) return false;
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(row[x]) > 0) return true;
        }
    }
    return false;
}

} // namespace

std::string SystemSymbol::themeName(std::string_view symbolName) {
    for (const auto& [symbol, theme] : symbolTable) {
        if (symbol == symbolName) return std::string(theme);
    }
    return {};
}

QIcon SystemSymbol::icon(std::string_view symbolName) {
    const std::string name = themeName(symbolName);
    if (name.empty()) return {};
    // Outside a desktop session Qt's theme is the bare "hicolor", which has
    // none of these; Adwaita fills in whatever the desktop's theme lacks.
    if (QIcon::fallbackThemeName() != QLatin1String("Adwaita")) QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    // A theme icon is taken only when a theme really has the name: an icon
    // made for a missing name draws nothing, or the theme's missing-image
    // picture, and the caller then has no reason to look elsewhere.
    const QString themeName = QString::fromStdString(name);
    if (!QIcon::hasThemeIcon(themeName)) return {};
    QIcon icon = QIcon::fromTheme(themeName);
    if (icon.isNull() || !showsAnything(icon.pixmap(QSize(32, 32)).toImage())) return {};
    return icon;
}

} // namespace platform::ui
