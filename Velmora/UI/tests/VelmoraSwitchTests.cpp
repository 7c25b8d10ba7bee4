/*
 * Follows the switch through drawing, accessibility and input: the knob and track are read from
 * rendered pixels, the accessible element is queried as assistive software would, and keys and
 * clicks come through the test's X server. The different ways in meet in the control's one on
 * state, which the tests read back after each step. The spoken value is first tested alone, as a
 * function of state and locale, and then through the element, where the control's locale decides.
 */
#include "Velmora/UI/EffectiveAppearance.h"
#include "Velmora/UI/VelmoraSwitchControl.h"
#include "Velmora/UI/VelmoraSwitchElement.h"
#include "Velmora/UI/VelmoraSwitchVoiceOver.h"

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

// Resized to its hint because no layout does so. If a parent is given, the returned pointer still
// owns the control, so it must go before the parent does.
std::unique_ptr<VelmoraSwitchControl> makeSwitch(VelmoraSwitchToggleStyle style, const char* appearance,
                                                 QWidget* parent = nullptr) {
    auto control = std::make_unique<VelmoraSwitchControl>(style, QStringLiteral("Launch at login"), parent);
    control->setProperty(velmoraAppearanceProperty, QString::fromLatin1(appearance));
    control->resize(control->sizeHint());
    return control;
}

// The horizontal centre of the white knob on the track's middle row,
// from the track's leading edge.
double knobCentre(const QImage& image, const QRectF& track) {
    const int y = static_cast<int>(track.center().y());
    // Stays at -1 until a white pixel turns up.
    int first = -1;
    int last = -1;
    for (int x = static_cast<int>(track.left()); x < static_cast<int>(track.right()); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Asking for full opacity keeps the translucent grey of the off track out of the count.
        if (c.alpha() == 255 && c.red() >= 250 && c.green() >= 250 && c.blue() >= 250) {
            if (first < 0) first = x;
            last = x;
        }
    }
    // A pixel reaches up to the next coordinate, hence the + 1: white from 3 to 22 on a track
    // starting at 0 gives (3 + 22 + 1) / 2 = 13. Without a knob the result is -1, which matches
    // neither expected position.
    return first < 0 ? -1 : (first + last + 1) / 2.0 - track.left();
}

TEST(VelmoraSwitchVoiceOver, GermanSaysEinAndAusEveryOtherLanguageOnAndOff) {
    struct Case {
        const char* locale;
        const char* on;
        const char* off;
    };
    // A region after the language makes no difference, whether joined by an underscore or a
    // hyphen, and an empty locale name gets the English words.
    const Case cases[] = {
        {"de", "ein", "aus"},   {"de_CH", "ein", "aus"}, {"de-AT", "ein", "aus"},
        {"en_US", "on", "off"}, {"fr_FR", "on", "off"},  {"", "on", "off"},
    };
    for (const Case& c : cases) {
        const platform::foundation::Locale locale(c.locale);
        EXPECT_EQ(VelmoraSwitchVoiceOver::value(true, locale), c.on) << c.locale;
        EXPECT_EQ(VelmoraSwitchVoiceOver::value(false, locale), c.off) << c.locale;
    }
}

TEST(VelmoraSwitch, KnobSitsAtThirteenOffAndThirtyOneOnWithTheTrackInAccentOrGrey) {
    UiTestSession::shared();
    for (const char* appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        auto control = makeSwitch({false, std::nullopt}, appearance);
        const QRectF track = control->trackRect();
        EXPECT_EQ(track.size(), QSizeF(44, 26));

        const QImage off = renderAlone(*control);
        // The off centre lies half the track's height from the leading edge, 26 / 2 = 13, and the
        // on centre as far from the trailing one, 44 - 13 = 31.
        EXPECT_NEAR(knobCentre(off, track), 13, 0.5);
        // Sampled near the trailing edge, which the knob leaves free when off. The on state is
        // sampled near the leading edge for the same reason.
        const QColor offTrack =
            off.pixelColor(static_cast<int>(track.right()) - 6, static_cast<int>(track.center().y()));
        // The off track is translucent: 0.35 * 255 is about 89.
        EXPECT_NEAR(offTrack.alpha(), 0.35 * 255, 2);

        control->setChecked(true);
        const QImage on = renderAlone(*control);
        EXPECT_NEAR(knobCentre(on, track), 31, 0.5);
        const QColor accent = QString(appearance) == "dark" ? darkAccent : lightAccent;
        EXPECT_TRUE(
            near(on.pixelColor(static_cast<int>(track.left()) + 5, static_cast<int>(track.center().y())), accent));
    }
}

TEST(VelmoraSwitch, IsOneCheckBoxOverTheTrackWithASpokenValueInTheLocalesLanguage) {
    UiTestSession::shared();
    struct Case {
        const char* name;
        VelmoraSwitchToggleStyle style;
        QLocale locale;
        QString label;
        QString on;
        QString off;
    };
    // A missing label and an empty one both give an empty name, and a hidden label still names the
    // control. The last case pairs an English label with a German locale, so the spoken value has
    // to follow the locale and not the label.
    const Case cases[] = {
        {"Swiss German with a label",
         {false, "Beim Anmelden starten"},
         QLocale(QLocale::German, QLocale::Switzerland),
         QStringLiteral("Beim Anmelden starten"),
         QStringLiteral("ein"),
         QStringLiteral("aus")},
        {"English without a label",
         {false, std::nullopt},
         QLocale(QLocale::English, QLocale::UnitedStates),
         QString(),
         QStringLiteral("on"),
         QStringLiteral("off")},
        {"French with an empty label",
         {false, ""},
         QLocale(QLocale::French, QLocale::France),
         QString(),
         QStringLiteral("on"),
         QStringLiteral("off")},
        {"visible label",
         {true, "Voice commands"},
         QLocale(QLocale::German),
         QStringLiteral("Voice commands"),
         QStringLiteral("ein"),
         QStringLiteral("aus")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto control = makeSwitch(c.style, "light", &window);
        control->setLocale(c.locale);
        control->move(30, 20);
        window.resize(control->width() + 60, 80);
        ASSERT_TRUE(showActive(window));

        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(control.get());
        ASSERT_NE(element, nullptr);
        // The cast tells the switch's own element from the stock interface Qt supplies for
        // buttons.
        EXPECT_NE(dynamic_cast<VelmoraSwitchElement*>(element), nullptr);
        EXPECT_EQ(element->role(), QAccessible::CheckBox);
        EXPECT_EQ(element->text(QAccessible::Name), c.label);
        EXPECT_EQ(element->text(QAccessible::Value), c.off);
        EXPECT_TRUE(element->state().checkable);
        EXPECT_FALSE(element->state().checked);
        // The same element is asked again after the change, so it has to read the control's state
        // afresh and keep no copy.
        control->setChecked(true);
        EXPECT_EQ(element->text(QAccessible::Value), c.on);
        EXPECT_TRUE(element->state().checked);
        // The element covers the track alone, wherever the label puts it.
        const QRect track = control->trackRect().toAlignedRect();
        // Accessible rectangles are in screen coordinates, so the track's corner is mapped from
        // the control first.
        EXPECT_EQ(element->rect(), QRect(control->mapToGlobal(track.topLeft()), track.size()));
        if (c.style.showsLabel) {
            EXPECT_GT(track.left(), 4 + 8);
        }
    }
}

TEST(VelmoraSwitch, SpaceTogglesAndTheRingSurroundsLabelAndTrack) {
    UiTestSession& session = UiTestSession::shared();
    QWidget window;
    window.setProperty(velmoraAppearanceProperty, QStringLiteral("light"));
    auto control = makeSwitch({true, "Voice commands"}, "light", &window);
    control->move(20, 20);
    window.resize(control->width() + 40, control->height() + 40);
    int changes = 0;
    QObject::connect(control.get(), &QAbstractButton::toggled, [&] { ++changes; });
    ASSERT_TRUE(showActive(window));
    // The same pixel is sampled again once Tab focus has arrived, so its change from clear to
    // accent is the ring's doing.
    EXPECT_EQ(renderAlone(*control).pixelColor(1, control->height() / 2).alpha(), 0);

    // Focus from the window's activation draws no ring; Tab's does.
    ASSERT_TRUE(waitUntil([&] { return control->hasFocus(); }));
    EXPECT_FALSE(control->isKeyboardFocused());
    // The control already has the focus from the activation. Setting it again would bring no new
    // focus event, so it is cleared first to let the Tab reason through.
    control->clearFocus();
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return control->isKeyboardFocused(); }));
    // The ring's leading edge lies before the label, not just the track.
    EXPECT_TRUE(near(renderAlone(*control).pixelColor(1, control->height() / 2), lightAccent));

    // A button toggles when the space bar is released, so each stroke needs both the press and the
    // release.
    session.xvfb.sendKey("space", true);
    session.xvfb.sendKey("space", false);
    // Waiting for on before the second stroke matters: the switch starts off, so the wait for off
    // below could otherwise pass before either key had arrived.
    ASSERT_TRUE(waitUntil([&] { return control->isOn(); }));
    session.xvfb.sendKey("space", true);
    session.xvfb.sendKey("space", false);
    ASSERT_TRUE(waitUntil([&] { return !control->isOn(); }));
    // Two strokes make two changes, so a press and its release together toggle once.
    EXPECT_EQ(changes, 2);
}

TEST(VelmoraSwitch, ADisabledSwitchRefusesPressesClicksAndKeys) {
    UiTestSession& session = UiTestSession::shared();
    QWidget window;
    auto control = makeSwitch({false, "Filler words"}, "light", &window);
    control->move(20, 20);
    window.resize(control->width() + 40, control->height() + 40);
    ASSERT_TRUE(showActive(window));
    auto* element = dynamic_cast<VelmoraSwitchElement*>(QAccessible::queryAccessibleInterface(control.get()));
    ASSERT_NE(element, nullptr);

    // While enabled, a press through the element reports success and turns the switch on; this is
    // the state the refused attempts below must leave alone.
    EXPECT_TRUE(element->accessibilityPerformPress());
    EXPECT_TRUE(control->isOn());

    control->setEnabled(false);
    EXPECT_TRUE(element->state().disabled);
    // A refused press is told to the caller by the return value, not just by the unchanged state.
    EXPECT_FALSE(element->accessibilityPerformPress());
    // The other routes follow: the accessible toggle action, a click on the track and the space
    // bar.
    element->doAction(QAccessibleActionInterface::toggleAction());
    const QPoint centre = control->mapToGlobal(control->trackRect().center().toPoint());
    session.xvfb.movePointer(centre.x(), centre.y());
    session.xvfb.click(1);
    session.xvfb.sendKey("space", true);
    session.xvfb.sendKey("space", false);
    // The expected result is that nothing happens, so there is no condition to wait for; events
    // are processed for a fixed time to let the click and the key arrive.
    testing::processEventsFor(200);
    EXPECT_TRUE(control->isOn());
}

} // namespace
} // namespace velmora
