/*
 * Renders settings buttons and reads pixels back to check their colours, opacity and focus ring,
 * then sends pointer input through the test's X server to check where clicks land. Sample points
 * are derived from the button's own bezelRect and labelRect, so they move with its geometry. Focus
 * and clicks arrive through the event loop, which is why the tests wait for a condition before
 * they judge the result.
 */
#include "Velmora/UI/EffectiveAppearance.h"
#include "Velmora/UI/VelmoraSettingsBezelButton.h"

#include "UiTestSession.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QWidget>

namespace velmora {
namespace {

using testing::darkAccent;
using testing::lightAccent;
using testing::near;
using testing::renderAlone;
using testing::showActive;
using testing::UiTestSession;
using testing::waitUntil;

// The three counts are taken separately; a blended pixel near none of the three colours is counted
// in none of them.
struct LabelInk {
    int white = 0;
    int black = 0;
    int fill = 0;
};

// The opaque pixels of the label area by colour.
LabelInk labelInk(const QImage& image, const QRectF& area, const QColor& fill) {
    LabelInk ink;
    // toAlignedRect rounds outward, so pixels the area covers only in part are included. The
    // intersection keeps the loops inside the image, and an empty one gives zero counts.
    const QRect pixels = area.toAlignedRect().intersected(image.rect());
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Glyph edges are antialiased: over a clear background only
            // their colour, not their coverage, tells the ink.
            if (c.alpha() < 128) continue;
            // White and black are each allowed to be 25 off per channel: 255 - 25 = 230 and 0 + 25
            // = 25.
            if (c.red() >= 230 && c.green() >= 230 && c.blue() >= 230) ++ink.white;
            if (c.red() <= 25 && c.green() <= 25 && c.blue() <= 25) ++ink.black;
            if (near(QColor(c.red(), c.green(), c.blue()), fill, 12)) ++ink.fill;
        }
    }
    return ink;
}

// The appearance is fixed on the button itself, and since no layout is at work it is resized to
// its hint here. With a parent, the returned pointer still owns the button, so it has to be
// destroyed before the parent; the tests get this by declaring the window first.
std::unique_ptr<VelmoraSettingsBezelButton> makeButton(bool prominent, bool usesDarkTextInDarkMode,
                                                       bool reservesFocusRing, const char* appearance,
                                                       QWidget* parent = nullptr) {
    auto button = std::make_unique<VelmoraSettingsBezelButton>(
        QStringLiteral("Allow Access"),
        velmoraSettingsBezel(VelmoraBrand::accent(), prominent, usesDarkTextInDarkMode, 6, reservesFocusRing), parent);
    button->setProperty(velmoraAppearanceProperty, QString::fromLatin1(appearance));
    button->resize(button->sizeHint());
    return button;
}

TEST(VelmoraSettingsBezel, TextAndBackgroundFollowProminenceAndScheme) {
    UiTestSession::shared();
    struct Case {
        const char* name;
        bool prominent;
        const char* appearance;
        bool darkText;
        QColor fill;
        enum { white, black, fillColour } ink;
    };
    // Black text needs all three: a prominent button, the dark look and the dark-text option. A
    // plain button writes its label in the fill colour, whatever the option says.
    const Case cases[] = {
        {"prominent light", true, "light", true, lightAccent, Case::white},
        {"prominent light, dark text asked", true, "light", false, lightAccent, Case::white},
        {"prominent dark with dark text", true, "dark", true, darkAccent, Case::black},
        {"prominent dark without dark text", true, "dark", false, darkAccent, Case::white},
        {"plain light", false, "light", true, lightAccent, Case::fillColour},
        {"plain dark", false, "dark", true, darkAccent, Case::fillColour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto button = makeButton(c.prominent, c.darkText, false, c.appearance);
        const QImage image = renderAlone(*button);
        const VelmoraSettingsBezelFace face = button->face();
        const QRectF bezel = button->bezelRect();
        const int middle = static_cast<int>(bezel.center().y());
        const LabelInk ink = labelInk(image, face.labelRect(bezel), c.fill);
        if (c.prominent) {
            // Three pixels in at middle height is past the edge, clear of the rounded corners and
            // still before the label.
            EXPECT_TRUE(near(image.pixelColor(static_cast<int>(bezel.left()) + 3, middle), c.fill));
            EXPECT_EQ(face.borderWidth(), 0);
        } else {
            // A clear background inside a one-pixel border in the fill colour.
            EXPECT_TRUE(near(image.pixelColor(static_cast<int>(bezel.left()), middle), c.fill));
            // Clear pixels at one and at four from the left edge show that the border is a single
            // pixel and that no fill lies behind it.
            EXPECT_EQ(image.pixelColor(static_cast<int>(bezel.left()) + 1, middle).alpha(), 0);
            EXPECT_EQ(image.pixelColor(static_cast<int>(bezel.left()) + 4, middle).alpha(), 0);
        }
        switch (c.ink) {
        case Case::white:
            EXPECT_GT(ink.white, 10);
            EXPECT_EQ(ink.black, 0);
            break;
        case Case::black:
            EXPECT_GT(ink.black, 10);
            EXPECT_EQ(ink.white, 0);
            break;
        case Case::fillColour:
            EXPECT_GT(ink.fill, 10);
            // Neither count can be negative, so a sum of zero means that both are zero.
            EXPECT_EQ(ink.white + ink.black, 0);
            break;
        }
    }
}

TEST(VelmoraSettingsBezel, OpacityOfDisabledWinsOverPressed) {
    UiTestSession::shared();
    struct Case {
        const char* name;
        bool enabled;
        bool pressed;
        double opacity;
    };
    // Disabled replaces the pressed opacity and is not multiplied with it: both at once give 0.45,
    // not 0.45 * 0.82 = 0.369.
    const Case cases[] = {
        {"idle", true, false, 1.0},
        {"pressed", true, true, 0.82},
        {"disabled", false, false, 0.45},
        {"disabled while pressed", false, true, 0.45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto button = makeButton(true, true, false, "light");
        button->setEnabled(c.enabled);
        button->setDown(c.pressed);
        EXPECT_DOUBLE_EQ(button->face().opacity(), c.opacity);
        const QImage image = renderAlone(*button);
        const QRectF bezel = button->bezelRect();
        const QColor sample =
            image.pixelColor(static_cast<int>(bezel.left()) + 3, static_cast<int>(bezel.center().y()));
        // The opacity must reach the drawn pixels: 0.82 * 255 is about 209 and 0.45 * 255 about
        // 115, with 2 left for rounding.
        EXPECT_NEAR(sample.alpha(), c.opacity * 255, 2);
        // With the alpha set aside the colour is still the accent, so the states differ in opacity
        // and not in hue.
        EXPECT_TRUE(near(QColor(sample.red(), sample.green(), sample.blue()), lightAccent, 4));
    }
}

TEST(VelmoraSettingsBezel, AReservedRingGrowsTheLayoutByFourOnEverySide) {
    UiTestSession::shared();
    auto plain = makeButton(true, true, false, "light");
    auto reserved = makeButton(true, true, true, "light");
    // Four points on the left and right, and again at top and bottom, make 8 in each direction,
    // while the bezel itself keeps its size.
    EXPECT_EQ(reserved->sizeHint(), plain->sizeHint() + QSize(8, 8));
    EXPECT_EQ(reserved->bezelRect().size(), plain->bezelRect().size());
    // Both buttons have a bezel radius of 6; the ring's corner radius depends on whether room is
    // reserved for it.
    EXPECT_EQ(plain->look().focusRingCornerRadius(), 8);
    EXPECT_EQ(reserved->look().focusRingCornerRadius(), 12);
    // In both layouts the ring's outer edge lies four points outside the bezel.
    for (const auto* button : {plain.get(), reserved.get()}) {
        EXPECT_EQ(button->focusRingRect(), button->bezelRect().adjusted(-4, -4, 4, 4));
    }
}

TEST(VelmoraSettingsBezel, TheRingShowsOnlyForKeyboardFocus) {
    UiTestSession::shared();
    QWidget window;
    window.setProperty(velmoraAppearanceProperty, QStringLiteral("light"));
    window.resize(320, 120);
    auto reserved = makeButton(true, true, true, "light", &window);
    reserved->move(20, 10);
    auto plain = makeButton(false, true, false, "light", &window);
    plain->move(40, 70);
    ASSERT_TRUE(showActive(window));

    // Renders the widget anew on each call, so a sample shows the focus state of that moment.
    auto ringPixel = [](QWidget& widget, int x, int y) { return renderAlone(widget).pixelColor(x, y); };
    const int reservedMiddle = reserved->height() / 2;
    // One pixel in from the left lies in the reserved margin of four, where only the ring can
    // draw.
    EXPECT_EQ(ringPixel(*reserved, 1, reservedMiddle).alpha(), 0);

    // Activating the window focuses the first button, without a ring.
    ASSERT_TRUE(waitUntil([&] { return reserved->hasFocus(); }));
    EXPECT_FALSE(reserved->isKeyboardFocused());
    // Qt delivers no new focus event to a widget that already has the focus, so the focus moves
    // away first; otherwise the Tab reason would not reach the button.
    plain->setFocus(Qt::MouseFocusReason);
    reserved->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return reserved->isKeyboardFocused(); }));
    EXPECT_TRUE(near(ringPixel(*reserved, 1, reservedMiddle), lightAccent));

    // A click's focus draws no ring.
    plain->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return plain->hasFocus(); }));
    EXPECT_FALSE(reserved->isKeyboardFocused());
    EXPECT_FALSE(plain->isKeyboardFocused());
    EXPECT_EQ(ringPixel(*reserved, 1, reservedMiddle).alpha(), 0);
    // This button reserves no margin, so three pixels to its left belongs to the window, yet
    // within the four points the ring reaches out.
    const QPoint besidePlain(plain->x() - 3, plain->y() + plain->height() / 2);
    EXPECT_EQ(ringPixel(window, besidePlain.x(), besidePlain.y()).alpha(), 0);

    // Without room of its own, the ring lies over the neighbourhood.
    reserved->setFocus(Qt::TabFocusReason);
    plain->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return plain->isKeyboardFocused(); }));
    EXPECT_TRUE(near(ringPixel(window, besidePlain.x(), besidePlain.y()), lightAccent));
    EXPECT_EQ(plain->size(), plain->sizeHint()) << "the layout keeps the bezel's own size";
    // Assistive software sees the two buttons and nothing of the ring.
    QAccessibleInterface* windowElement = QAccessible::queryAccessibleInterface(&window);
    ASSERT_NE(windowElement, nullptr);
    EXPECT_EQ(windowElement->childCount(), 2);
    for (int index = 0; index < windowElement->childCount(); ++index) {
        EXPECT_NE(dynamic_cast<VelmoraSettingsBezelButton*>(windowElement->child(index)->object()), nullptr);
    }
}

TEST(VelmoraSettingsBezel, ClicksReachTheBezelThroughTheRingButNotTheReservedMargin) {
    UiTestSession& session = UiTestSession::shared();
    QWidget window;
    window.resize(320, 120);
    auto reserved = makeButton(true, true, true, "light", &window);
    reserved->move(20, 10);
    auto plain = makeButton(true, true, false, "light", &window);
    plain->move(40, 70);
    int reservedClicks = 0;
    int plainClicks = 0;
    QObject::connect(reserved.get(), &QAbstractButton::clicked, [&] { ++reservedClicks; });
    QObject::connect(plain.get(), &QAbstractButton::clicked, [&] { ++plainClicks; });
    ASSERT_TRUE(showActive(window));
    // The ring has to be showing before the click, or the click would not prove that it passes
    // through.
    plain->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return plain->isKeyboardFocused(); }));

    auto clickAt = [&](QWidget& widget, QPoint point) {
        // The X server moves the pointer in screen coordinates, so the widget's point is mapped
        // first.
        const QPoint global = widget.mapToGlobal(point);
        session.xvfb.movePointer(global.x(), global.y());
        session.xvfb.click(1);
    };
    // The click on the margin is sent before the one that is waited for. Once the second has
    // arrived the first has had its turn, so a count of zero is a result and not a check made too
    // early.
    clickAt(*reserved, QPoint(1, reserved->height() / 2));
    clickAt(*plain, plain->rect().center());
    ASSERT_TRUE(waitUntil([&] { return plainClicks == 1; }));
    EXPECT_EQ(reservedClicks, 0);
    // The same button does answer inside its bezel, which shows that the zero above came from the
    // place of the click.
    clickAt(*reserved, reserved->rect().center());
    EXPECT_TRUE(waitUntil([&] { return reservedClicks == 1; }));
}

} // namespace
} // namespace velmora
