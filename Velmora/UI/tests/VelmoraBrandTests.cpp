/*
 * Checks that the accent colour depends on the appearance while the start and stop colours do not,
 * and that a widget's appearance is worked out at the moment of resolving. The answer comes from
 * the widget's own property, then from its parent's, and without either from the palette. The last
 * test reaches the same lookup through the application-wide preference and ends on the system
 * choice, so that no forced look is left on the shared qApp.
 */
#include "Velmora/UI/AppAppearancePreferencePolicy.h"
#include "Velmora/UI/EffectiveAppearance.h"
#include "Velmora/UI/VelmoraBrand.h"

#include "UiTestSession.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace velmora {
namespace {

using platform::ui::Appearance;
using platform::ui::AppearanceName;
using testing::darkAccent;
using testing::lightAccent;

TEST(VelmoraBrand, AccentFollowsTheBestMatchOfTheAppearance) {
    EXPECT_EQ(VelmoraBrand::accentNSColor(Appearance::named(AppearanceName::dark)), darkAccent);
    EXPECT_EQ(VelmoraBrand::accentNSColor(Appearance::named(AppearanceName::light)), lightAccent);
    // A look of its own that counts as neither.
    EXPECT_EQ(VelmoraBrand::accentNSColor(Appearance(std::nullopt)), lightAccent);
    EXPECT_EQ(VelmoraBrand::startNSColor(), QColor(23, 122, 79));
    EXPECT_EQ(VelmoraBrand::stopNSColor(), QColor(198, 47, 58));
    for (AppearanceName name : {AppearanceName::light, AppearanceName::dark}) {
        EXPECT_EQ(VelmoraBrand::start().resolved(Appearance::named(name)), VelmoraBrand::startNSColor());
        EXPECT_EQ(VelmoraBrand::stop().resolved(Appearance::named(name)), VelmoraBrand::stopNSColor());
    }
}

TEST(VelmoraBrand, TheSameWidgetResolvesTheAccentAfreshWhereItIsDrawn) {
    // A QWidget cannot be built without a QApplication, so the session comes before the first
    // widget.
    testing::UiTestSession::shared();
    QWidget outer;
    QWidget inner(&outer);
    outer.setProperty(velmoraAppearanceProperty, QStringLiteral("dark"));
    // The inner widget has no property of its own yet, so the dark answer is inherited from its
    // parent.
    EXPECT_EQ(VelmoraBrand::accent().resolved(inner), darkAccent);
    // The subtree switches to light: no resolved colour is kept.
    inner.setProperty(velmoraAppearanceProperty, QStringLiteral("light"));
    EXPECT_EQ(VelmoraBrand::accent().resolved(inner), lightAccent);
    // Setting an invalid QVariant removes a dynamic property, so neither widget fixes a look from
    // here on.
    outer.setProperty(velmoraAppearanceProperty, QVariant());
    inner.setProperty(velmoraAppearanceProperty, QVariant());
    // Without a fixed look the palette tells: a dark window is the dark look.
    QPalette dark = inner.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    inner.setPalette(dark);
    EXPECT_EQ(VelmoraBrand::accent().resolved(inner), darkAccent);
}

TEST(AppAppearancePreferencePolicy, FixesOrReleasesTheApplicationsLook) {
    testing::UiTestSession::shared();
    QWidget widget;
    AppAppearancePreferencePolicy::apply(AppAppearance::dark, *qApp);
    EXPECT_EQ(effectiveAppearance(widget), Appearance::named(AppearanceName::dark));
    // The policy has to change the palette as well as the property. QColor lightness runs from 0
    // to 255, so 128 parts a dark window colour from a light one.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    EXPECT_EQ(VelmoraBrand::accent().resolved(widget), darkAccent);

    AppAppearancePreferencePolicy::apply(AppAppearance::light, *qApp);
    EXPECT_EQ(effectiveAppearance(widget), Appearance::named(AppearanceName::light));
    EXPECT_GE(QApplication::palette().color(QPalette::Window).lightness(), 128);
    EXPECT_EQ(VelmoraBrand::accent().resolved(widget), lightAccent);

    AppAppearancePreferencePolicy::apply(AppAppearance::system, *qApp);
    // Releasing the look removes the property altogether; no third value stands for the system
    // choice.
    EXPECT_FALSE(qApp->property(velmoraAppearanceProperty).isValid());
    // The desktop of the test server is light.
    EXPECT_EQ(effectiveAppearance(widget), Appearance::named(AppearanceName::light));
}

} // namespace
} // namespace velmora
