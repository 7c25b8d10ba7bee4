#include "Velmora/UI/VelmoraColorSchemeContrast.h"

#include <QMetaObject>

namespace velmora {

VelmoraColorSchemeContrast& VelmoraColorSchemeContrast::shared() {
    static VelmoraColorSchemeContrast contrast;
    return contrast;
}

void VelmoraColorSchemeContrast::setContrast(platform::ui::ColorSchemeContrast contrast) {
    if (contrast == contrast_) return;
    contrast_ = contrast;
    emit changed();
}

void VelmoraColorSchemeContrast::followDesktop() {
    stopFollowingDesktop();
    const std::uint64_t following = following_;
    desktop_ = std::make_unique<platform::ui::DesktopContrastSetting>(
        [this, following](platform::ui::ColorSchemeContrast read) {
            // From the setting's thread, or at once without a session bus; the
            // views change on the interface's thread only, and a reading still
            // on its way from a setting no longer followed is dropped there.
            QMetaObject::invokeMethod(
                this,
                [this, following, read] {
                    if (following == following_) setContrast(read);
                },
                Qt::QueuedConnection);
        });
}

void VelmoraColorSchemeContrast::stopFollowingDesktop() {
    desktop_.reset();
    ++following_;
}

} // namespace velmora
