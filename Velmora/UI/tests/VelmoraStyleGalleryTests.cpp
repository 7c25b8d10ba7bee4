/*
 * Builds one window of bezel buttons and one of switches for each appearance, gives one control in
 * each the keyboard focus, and joins the two grabs into one PNG sheet. The sheet is then loaded
 * again and sampled at a few points, so a wrong background, fill or focus ring fails the test
 * without anyone looking at the picture. The layouts hand the controls to their window, and the
 * gallery structs keep plain pointers into it.
 */
#include "Velmora/UI/EffectiveAppearance.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"
#include "Velmora/UI/VelmoraSwitchControl.h"

#include "UiTestSession.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QPainter>
#include <QWidget>

#include <filesystem>

namespace velmora {
namespace {

using testing::near;
using testing::showActive;
using testing::UiTestSession;
using testing::waitUntil;

// A window in one appearance with the desktop's window colour of it.
std::unique_ptr<QWidget> makeWindow(bool dark) {
    auto window = std::make_unique<QWidget>();
    // The property decides the brand colours and the palette below supplies the window's
    // background and text; both are set so that the two agree.
    window->setProperty(velmoraAppearanceProperty, dark ? QStringLiteral("dark") : QStringLiteral("light"));
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, dark ? QColor(40, 40, 42) : QColor(236, 236, 236));
    palette.setColor(QPalette::WindowText, dark ? QColor(236, 236, 238) : QColor(30, 30, 30));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    return window;
}

// The window owns the buttons, so the two pointers are valid only as long as it lives. Moving the
// struct moves the ownership and not the widgets, so the pointers stay good.
struct BezelGallery {
    std::unique_ptr<QWidget> window;
    VelmoraSettingsBezelButton* prominentIdle = nullptr;
    VelmoraSettingsBezelButton* focused = nullptr;
};

// Both looks in every state: idle, pressed, disabled, disabled while
// pressed; the keyboard-focused one gets the focus once shown.
BezelGallery makeBezelGallery(bool dark) {
    BezelGallery gallery{makeWindow(dark)};
    auto* grid = new QGridLayout(gallery.window.get());
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(10);
    const QStringList states = {"Idle", "Pressed", "Disabled", "Disabled pressed", "Focused"};
    for (int row = 0; row < 2; ++row) {
        const bool prominent = row == 0;
        for (int column = 0; column < states.size(); ++column) {
            // Created without a parent; addWidget hands the button to the window that carries the
            // grid.
            auto* button = new VelmoraSettingsBezelButton(
                states[column], velmoraSettingsBezel(VelmoraBrand::accent(), prominent, true, 6, true));
            // Columns 1 and 3 are pressed and columns 2 and 3 disabled, so column 3 has both.
            // Columns 0 and 4 start out alike, and 4 differs only once it gets the focus.
            button->setDown(column == 1 || column == 3);
            button->setEnabled(column != 2 && column != 3);
            grid->addWidget(button, row, column);
            // Only the prominent row is remembered, because its filled bezel gives a solid colour
            // to sample.
            if (prominent && column == 0) gallery.prominentIdle = button;
            if (prominent && column == 4) gallery.focused = button;
        }
    }
    auto* record = new VelmoraSettingsBezelButton(QStringLiteral("Start Dictation"),
                                                  velmoraSettingsBezel(VelmoraBrand::start(), true, false, 11, false));
    auto* stop = new VelmoraSettingsBezelButton(QStringLiteral("Stop Dictation"),
                                                velmoraSettingsBezel(VelmoraBrand::stop(), true, false, 11, false));
    // Each button spans two columns of the third row: the first takes columns 0 and 1, the second
    // 2 and 3.
    grid->addWidget(record, 2, 0, 1, 2);
    grid->addWidget(stop, 2, 2, 1, 2);
    return gallery;
}

struct SwitchGallery {
    std::unique_ptr<QWidget> window;
    VelmoraSwitchControl* focused = nullptr;
};

SwitchGallery makeSwitchGallery(bool dark) {
    SwitchGallery gallery{makeWindow(dark)};
    auto* grid = new QGridLayout(gallery.window.get());
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(14);
    struct Item {
        const char* label;
        bool on;
        bool enabled;
    };
    const Item items[] = {{"Off", false, true}, {"On", true, true}, {"Disabled", true, false}, {"Focused", true, true}};
    int column = 0;
    for (const Item& item : items) {
        auto* control = new VelmoraSwitchControl({true, item.label}, QString::fromLatin1(item.label));
        control->setChecked(item.on);
        control->setEnabled(item.enabled);
        grid->addWidget(control, 0, column++);
        // Overwritten on each turn, so the last item is the one kept. That item has to stay last
        // and enabled, since a disabled control cannot take the focus.
        gallery.focused = control;
    }
    return gallery;
}

TEST(VelmoraStyleGallery, SavesBezelStatesAndSwitchesInBothAppearances) {
    UiTestSession::shared();
    const std::filesystem::path folder = VELMORA_UI_GALLERY_FOLDER;
    std::filesystem::create_directories(folder);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QColor accent = dark ? QColor(120, 162, 255) : QColor(47, 99, 233);

        BezelGallery bezels = makeBezelGallery(dark);
        ASSERT_TRUE(showActive(*bezels.window));
        bezels.focused->setFocus(Qt::TabFocusReason);
        // The ring is drawn only for keyboard focus, so the grab has to wait until that has
        // arrived.
        ASSERT_TRUE(waitUntil([&] { return bezels.focused->isKeyboardFocused(); }));
        const QImage bezelImage = bezels.window->grab().toImage().convertToFormat(QImage::Format_ARGB32);

        // The bezels are grabbed before this window opens, because activating it takes the focus,
        // and with it the ring, from the first one.
        SwitchGallery switches = makeSwitchGallery(dark);
        ASSERT_TRUE(showActive(*switches.window));
        switches.focused->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return switches.focused->isKeyboardFocused(); }));
        const QImage switchImage = switches.window->grab().toImage().convertToFormat(QImage::Format_ARGB32);

        // The two images are stacked: the sheet is as wide as the wider one and as high as both
        // together.
        QImage sheet(std::max(bezelImage.width(), switchImage.width()), bezelImage.height() + switchImage.height(),
                     QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, and the narrower image leaves a strip uncovered, so
        // the sheet is filled first.
        sheet.fill(bezels.window->palette().color(QPalette::Window));
        {
            // The inner scope ends the painter before the sheet is saved.
            QPainter painter(&sheet);
            painter.drawImage(0, 0, bezelImage);
            painter.drawImage(0, bezelImage.height(), switchImage);
        }
        const std::filesystem::path file = folder / (dark ? "velmora-style-dark.png" : "velmora-style-light.png");
        ASSERT_TRUE(sheet.save(QString::fromStdString(file.string()), "PNG"));

        const QImage saved(QString::fromStdString(file.string()));
        ASSERT_FALSE(saved.isNull());
        EXPECT_EQ(saved.size(), sheet.size());
        // Two pixels in lies within the layout's margin of 16, so only the window's background is
        // there.
        EXPECT_EQ(saved.pixelColor(2, 2).lightness() < 128, dark);
        // The bezel image sits at the sheet's origin, so a button's geometry in its window serves
        // as its place on the sheet.
        const QRect idle = bezels.prominentIdle->geometry();
        const QRectF bezel = bezels.prominentIdle->bezelRect();
        // bezelRect counts from the button's own corner, hence the sum; three more pixels lead
        // past the bezel's edge into the fill.
        EXPECT_TRUE(near(saved.pixelColor(idle.x() + static_cast<int>(bezel.left()) + 3, idle.center().y()), accent));
        const QRect focused = bezels.focused->geometry();
        // One pixel into the button is its reserved margin, where the ring is drawn.
        EXPECT_TRUE(near(saved.pixelColor(focused.x() + 1, focused.center().y()), accent)) << "the focus ring";
    }
}

} // namespace
} // namespace velmora
