/*
 * Applies the chosen appearance to the whole application by recording it in a property and then
 * setting the matching palette. The property is written first, so code that reacts to the palette
 * change already reads the new choice. The dark palette is built here, while the light one comes
 * from the current style.
 */
#include "Velmora/UI/AppAppearancePreferencePolicy.h"

#include "Velmora/UI/EffectiveAppearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QVariant>

namespace velmora {

namespace {

QPalette darkPalette() {
    QPalette palette;
    const QColor window(40, 40, 42);
    const QColor base(30, 30, 32);
    const QColor text(236, 236, 238);
    const QColor disabledText(128, 128, 132);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
    palette.setColor(QPalette::Text, text);
    // The bevel roles keep the order styles expect around the button colour: Light 70, Midlight
    // 60, Button 56, Mid 45, Dark 20, then black.
    palette.setColor(QPalette::Button, QColor(56, 56, 60));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, QColor(70, 70, 74));
    palette.setColor(QPalette::Midlight, QColor(60, 60, 64));
    palette.setColor(QPalette::Mid, QColor(45, 45, 48));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(120, 162, 255));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Link, QColor(120, 162, 255));
    // setColor without a group fills the active, inactive and disabled groups alike, so these grey
    // overrides must come after the calls above.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    return palette;
}

} // namespace

void AppAppearancePreferencePolicy::apply(AppAppearance appearance, QApplication& application) {
    switch (appearance) {
    case AppAppearance::system:
        // Setting an invalid QVariant removes a dynamic property, so no explicit choice remains
        // recorded.
        application.setProperty(velmoraAppearanceProperty, QVariant());
        // An empty palette hands the colours back to the desktop's theme.
        QApplication::setPalette(QPalette());
        return;
    case AppAppearance::light:
        application.setProperty(velmoraAppearanceProperty, QStringLiteral("light"));
        // The palette is read once, from the style in use at this moment.
        QApplication::setPalette(QApplication::style()->standardPalette());
        return;
    case AppAppearance::dark:
        application.setProperty(velmoraAppearanceProperty, QStringLiteral("dark"));
        QApplication::setPalette(darkPalette());
        return;
    }
}

} // namespace velmora
