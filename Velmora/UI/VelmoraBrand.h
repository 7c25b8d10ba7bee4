#pragma once

#include "platform/ui/Appearance.h"

#include <QColor>

#include <optional>

class QWidget;

namespace velmora {

// A colour of the application's style: fixed, or the brand accent, which is
// resolved afresh for the appearance of whatever draws it.
class VelmoraBrandColor {
public:
    static VelmoraBrandColor fixed(const QColor& color) { return VelmoraBrandColor(color); }
    static VelmoraBrandColor followingAppearance() { return VelmoraBrandColor(std::nullopt); }

    bool followsAppearance() const { return !fixed_; }
    QColor resolved(const platform::ui::Appearance& appearance) const;
    // For the appearance in effect where `widget` is drawn.
    QColor resolved(const QWidget& widget) const;

    bool operator==(const VelmoraBrandColor&) const = default;

private:
    explicit VelmoraBrandColor(std::optional<QColor> fixed) : fixed_(fixed) {}
    std::optional<QColor> fixed_;
};

// The brand colours. Every accent, tint and focus ring of the views comes
// from here.
struct VelmoraBrand {
    // The accent: (47, 99, 233) in the light appearance, (120, 162, 255) in
    // the dark one.
    static VelmoraBrandColor accent();
    // The idle record button.
    static const QColor& startNSColor();
    static VelmoraBrandColor start();
    // The record button while recording.
    static const QColor& stopNSColor();
    static VelmoraBrandColor stop();
    // The dark variant when the appearance's best match is dark, the light
    // variant for light or a look that matches neither.
    static QColor accentNSColor(const platform::ui::Appearance& appearance);
};

} // namespace velmora
