/*
 * Builds the errors of the session store, each pairing a case that code can test with a German
 * message; the two about one session also carry its id, the third leaves it empty.
 */
#include "Velmora/Sessions/SessionStoreError.h"

namespace velmora {

SessionStoreError SessionStoreError::missingSessionDirectory(const platform::foundation::Uuid& id) {
    return {Case::missingSessionDirectory, id, "Der Session-Ordner " + id.uuidString() + " fehlt."};
}

SessionStoreError SessionStoreError::missingAudio(const platform::foundation::Uuid& id) {
    return {Case::missingAudio, id, "Für Session " + id.uuidString() + " wurde kein Audio gefunden."};
}

SessionStoreError SessionStoreError::legacyApplicationRunning() {
    return {Case::legacyApplicationRunning, std::nullopt,
            "Die vorherige App-Version muss zuerst vollständig entfernt werden. Der alte Verlauf bleibt unverändert."};
}

} // namespace velmora
