/*
 * Resolves the brand's colours to concrete ones. Fixed colours ignore the appearance, while the
 * accent is worked out anew at each call, so a caller that stores the result must resolve it again
 * after a switch between light and dark.
 */
#include "Velmora/UI/VelmoraBrand.h"

#include "Velmora/UI/EffectiveAppearance.h"

namespace velmora {

QColor VelmoraBrandColor::resolved(const platform::ui::Appearance& appearance) const {
    return fixed_ ? *fixed_ : VelmoraBrand::accentNSColor(appearance);
}

QColor VelmoraBrandColor::resolved(const QWidget& widget) const {
    return fixed_ ? *fixed_ : VelmoraBrand::accentNSColor(effectiveAppearance(widget));
}

VelmoraBrandColor VelmoraBrand::accent() {
    return VelmoraBrandColor::followingAppearance();
}

const QColor& VelmoraBrand::startNSColor() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QColor color(23, 122, 79);
    return color;
}

VelmoraBrandColor VelmoraBrand::start() {
    return VelmoraBrandColor::fixed(startNSColor());
}

const QColor& VelmoraBrand::stopNSColor() {
    static const QColor color(198, 47, 58);
    return color;
}

VelmoraBrandColor VelmoraBrand::stop() {
    return VelmoraBrandColor::fixed(stopNSColor());
}

QColor VelmoraBrand::accentNSColor(const platform::ui::Appearance& appearance) {
    using platform::ui::AppearanceName;
    if (appearance.bestMatch({AppearanceName::dark, AppearanceName::light}) == AppearanceName::dark) {
        return QColor(120, 162, 255);
    }
    return QColor(47, 99, 233);
}

} // namespace velmora
