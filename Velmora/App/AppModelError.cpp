/*
 * Builds the message text of each kind of AppModelError once, in the constructor, and hands it to
 * the Error base, while the kind and both byte counts stay on the object for callers that decide
 * by them.
 */
#include "Velmora/App/AppModelError.h"

#include <string>

namespace velmora {

namespace {

std::string describe(AppModelError::Kind kind, std::int64_t freeBytes, std::int64_t neededBytes) {
    switch (kind) {
    // Leaves the switch for the return below it, so a kind that matches no case still gets a
    // message. Only driveShortForRecording puts the two numbers into its text.
    case AppModelError::Kind::recoveryStorageFull:
        break;
    case AppModelError::Kind::driveShortForRecording:
        return "Auf dem Laufwerk des Verlaufs sind " + std::to_string(freeBytes) + " Bytes frei, ein Diktat braucht " +
               std::to_string(neededBytes) + " Bytes.";
    case AppModelError::Kind::quitDuringTranscription:
        return "Velmora wurde während der Transkription beendet. Die Aufnahme bleibt im Verlauf erhalten.";
    case AppModelError::Kind::historyNotReady:
        return "Der Verlauf hat den Ordner der Aufnahme nicht rechtzeitig angelegt.";
    }
    return "Der Speicher für nicht abgeschlossene Diktate ist fast voll. Bitte stelle sie zuerst wieder her oder "
           "lösche sie.";
}

} // namespace

AppModelError::AppModelError(Kind kind, std::int64_t freeBytes, std::int64_t neededBytes)
    : Error(describe(kind, freeBytes, neededBytes)), kind_(kind), freeBytes_(freeBytes), neededBytes_(neededBytes) {}

} // namespace velmora
