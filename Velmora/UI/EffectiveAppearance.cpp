/*
 * Resolves light or dark for a widget by walking up its parents, then asking the application
 * object, then judging the palette. Both property lookups share one helper, whose empty result
 * means the search goes on.
 */
#include "Velmora/UI/EffectiveAppearance.h"

#include <QApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace velmora {

namespace {

std::optional<platform::ui::AppearanceName> fixedAppearance(const QObject& object) {
    const QVariant value = object.property(velmoraAppearanceProperty);
    if (!value.isValid()) return std::nullopt;
    const QString name = value.toString();
    if (name == QLatin1String("dark")) return platform::ui::AppearanceName::dark;
    if (name == QLatin1String("light")) return platform::ui::AppearanceName::light;
    // An unrecognised value counts as unset. The match is case-sensitive, so "Dark" defers to the
    // ancestors.
    return std::nullopt;
}

} // namespace

platform::ui::Appearance effectiveAppearance(const QWidget& widget) {
    for (const QWidget* current = &widget; current != nullptr; current = current->parentWidget()) {
        if (auto name = fixedAppearance(*current)) return platform::ui::Appearance::named(*name);
    }
    if (qApp != nullptr) {
        if (auto name = fixedAppearance(*qApp)) return platform::ui::Appearance::named(*name);
    }
    // Lightness runs from 0 to 255: 127 still gives dark, 128 gives light.
    const bool dark = widget.palette().color(QPalette::Window).lightness() < 128;
    return platform::ui::Appearance::named(dark ? platform::ui::AppearanceName::dark
                                                : platform::ui::AppearanceName::light);
}

} // namespace velmora
