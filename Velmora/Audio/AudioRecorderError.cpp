/*
 * Builds the errors a recording fails with and recognises them again behind a std::exception_ptr.
 * A kind without details gets its German sentence from a fixed table, through the one-argument
 * constructor. The two kinds with details skip that table: their factories put the numbers or the
 * reason into the text and store them in the object too. The finished text goes to the base class,
 * so later changes to the fields don't alter it.
 */
#include "Velmora/Audio/AudioRecorderError.h"

namespace velmora {
namespace {

std::string describeRecorderFailure(AudioRecorderError::Kind kind) {
    using Kind = AudioRecorderError::Kind;
    switch (kind) {
    case Kind::noInputChannels:
        return "Das ausgewählte Mikrofon liefert keine Audiokanäle.";
    case Kind::alreadyRecording:
        return "Es läuft bereits eine Aufnahme.";
    case Kind::notRecording:
        return "Es läuft keine Aufnahme.";
    case Kind::storageLimitReached:
        return "Das feste Audio-Speicherlimit wurde erreicht. Der bisherige Teil bleibt wiederherstellbar.";
    case Kind::writerFinishTimedOut:
        return "Das Audio-Laufwerk antwortet nicht. Die Teilaufnahme bleibt für Recovery unangetastet.";
    case Kind::writerStillDraining:
        return "Die vorige Aufnahme wird noch sicher auf das Laufwerk geschrieben.";
    case Kind::deviceConfigurationChanged:
        return "Das Audiogerät hat sich während der Aufnahme geändert. Der bisherige Teil wurde gesichert.";
    case Kind::noAudioFramesReceived:
        // The 2 seconds are fixed text, so a different wait time has to be changed here by hand.
        return "Das Mikrofon hat innerhalb von 2 Sekunden keine Audiodaten geliefert. Bitte prüfe Mikrofon, "
               "Eingabegerät und Berechtigung.";
    case Kind::audioStreamStalled:
        return "Das Mikrofon hat während der Aufnahme keine weiteren Audiodaten geliefert. Der bisherige Teil wurde "
               "gesichert.";
    case Kind::inputFormatTooLarge:
        return "Das Eingabegerät liefert ein ungewöhnlich großes Mehrkanalformat. Bitte wähle in den "
               "Einstellungen ein normales Mikrofon.";
    case Kind::audioBufferAllocationFailed:
        return "Für die Aufnahme konnte nicht genug Arbeitsspeicher reserviert werden. Bitte schließe andere große "
               "Programme und versuche es erneut.";
    case Kind::unsupportedStorageFormat:
        // The rate is spelled out here and held separately as storageSampleRate in
        // BoundedAudioFileWriter.cpp; the two must change together.
        return "Das zuverlässige 16-kHz-Mono-Speicherformat konnte nicht eingerichtet werden.";
    case Kind::onlySilenceReceived:
        return "Das Mikrofon hat nur Stille geliefert. Bitte prüfe, ob es stummgeschaltet ist.";
    // Both need values this function doesn't get, so their factories compose the text and never
    // call it.
    case Kind::writerBacklogExceeded:
    case Kind::writeFailed:
        break;
    }
    // Reached by the two kinds above; a kind added without a case would also end here, with an
    // empty description.
    return {};
}

} // namespace

AudioRecorderError::AudioRecorderError(Kind kind) : AudioRecorderError(kind, describeRecorderFailure(kind)) {}

bool AudioRecorderError::holds(const std::exception_ptr& error, Kind kind) {
    // Needed before the rethrow: std::rethrow_exception must not be given a null pointer.
    if (!error) return false;
    try {
        // Rethrowing is how the stored exception's type becomes visible; foreign exceptions land
        // in the catch-all and count as no match.
        std::rethrow_exception(error);
    } catch (const AudioRecorderError& recorderError) {
        return recorderError.kind() == kind;
    } catch (...) {
        return false;
    }
}

AudioRecorderError AudioRecorderError::writerBacklogExceeded(uint32_t incomingFrames, uint32_t frameCapacity,
                                                             int64_t availableBuffers) {
    // With 480, 4096 and 0 the text speaks of 480 Eingangsframes, Puffergröße 4096 and freie
    // Puffer 0.
    AudioRecorderError error(Kind::writerBacklogExceeded,
                             "Der Audio-Schreibpuffer konnte " + std::to_string(incomingFrames) +
                                 " Eingangsframes nicht verlustfrei übernehmen (Puffergröße " +
                                 std::to_string(frameCapacity) + ", freie Puffer " + std::to_string(availableBuffers) +
                                 ").");
    error.incomingFrames_ = incomingFrames;
    error.frameCapacity_ = frameCapacity;
    error.availableBuffers_ = availableBuffers;
    return error;
}

AudioRecorderError AudioRecorderError::writeFailed(std::string message) {
    // The text has to be built before the move below, which leaves the parameter without a
    // dependable value.
    AudioRecorderError error(Kind::writeFailed, "Audio konnte nicht sicher gespeichert werden: " + message);
    error.message_ = std::move(message);
    return error;
}

} // namespace velmora
