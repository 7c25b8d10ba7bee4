#include "Velmora/App/AppModelError.h"

namespace velmora {

AppModelError::AppModelError(Kind kind)
    : Error(kind == Kind::recoveryStorageFull
                ? "Der Speicher für nicht abgeschlossene Diktate ist fast voll. Bitte stelle sie zuerst wieder her "
                  "oder lösche sie."
                : "Der Verlauf hat den Ordner der Aufnahme nicht rechtzeitig angelegt."),
      kind_(kind) {}

} // namespace velmora
