#pragma once

#include "platform/ui/DesktopContrastSetting.h"

#include <QObject>

#include <cstdint>
#include <memory>

namespace velmora {

// The contrast the windows are drawn with, one for the whole program and
// read on the interface's thread: standard until the desktop's setting says
// otherwise, and the desktop's from then on while it is followed.
class VelmoraColorSchemeContrast : public QObject {
    Q_OBJECT

public:
    static VelmoraColorSchemeContrast& shared();

    platform::ui::ColorSchemeContrast contrast() const { return contrast_; }
    bool isIncreased() const { return contrast_ == platform::ui::ColorSchemeContrast::increased; }
    // Views drawn with the contrast follow through `changed`.
    void setContrast(platform::ui::ColorSchemeContrast contrast);

    // Follows the desktop's contrast setting from now on; its changes reach
    // the interface's thread through the event loop. Again: the setting is
    // read anew.
    void followDesktop();
    // Stops following; the contrast stays as it was.
    void stopFollowingDesktop();

signals:
    void changed();

private:
    VelmoraColorSchemeContrast() = default;

    platform::ui::ColorSchemeContrast contrast_ = platform::ui::ColorSchemeContrast::standard;
    std::unique_ptr<platform::ui::DesktopContrastSetting> desktop_;
    std::uint64_t following_ = 0;
};

} // namespace velmora
