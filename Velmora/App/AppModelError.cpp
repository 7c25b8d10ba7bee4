#include "Velmora/App/AppModelError.h"

namespace velmora {

AppModelError::AppModelError(Kind kind)
    : Error("Der Speicher für nicht abgeschlossene Diktate ist fast voll. Bitte stelle sie zuerst wieder her oder "
            "lösche sie."),
      kind_(kind) {}

} // namespace velmora
