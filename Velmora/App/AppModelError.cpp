#include "Velmora/App/AppModelError.h"

namespace velmora {

namespace {

std::string describe(AppModelError::Kind kind) {
    switch (kind) {
    case AppModelError::Kind::recoveryStorageFull:
        break;
    case AppModelError::Kind::quitDuringTranscription:
        return "Velmora wurde während der Transkription beendet. Die Aufnahme bleibt im Verlauf erhalten.";
    }
    return "Der Speicher für nicht abgeschlossene Diktate ist fast voll. Bitte stelle sie zuerst wieder her oder "
           "lösche sie.";
}

} // namespace

AppModelError::AppModelError(Kind kind) : Error(describe(kind)), kind_(kind) {}

} // namespace velmora
