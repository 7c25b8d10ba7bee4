/*
 * Pins the German texts that AudioRecorderError shows to the user, together with the values an
 * error carries. Errors are made through one factory function per kind, and the same text must
 * come out of both localizedDescription and what. A change of wording in the error type therefore
 * has to be repeated in the table here.
 */
#include "Velmora/Audio/AudioRecorderError.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(AudioRecorderError, DescriptionsAreTheUserFacingTexts) {
    using E = AudioRecorderError;
    // The backlog row uses three different numbers, so arguments swapped in the text would show:
    // 1024 incoming frames, a capacity of 12000 and 0 free buffers. The writeFailed row shows that
    // the given detail is appended after a fixed introduction.
    const std::pair<E, const char*> cases[] = {
        {E::writerBacklogExceeded(1024, 12000, 0),
         "Der Audio-Schreibpuffer konnte 1024 Eingangsframes nicht verlustfrei übernehmen (Puffergröße 12000, freie "
         "Puffer 0)."},
        {E::writeFailed("Ungültiges Audiopuffer-Layout"),
         "Audio konnte nicht sicher gespeichert werden: Ungültiges Audiopuffer-Layout"},
        {E::noInputChannels(), "Das ausgewählte Mikrofon liefert keine Audiokanäle."},
        {E::alreadyRecording(), "Es läuft bereits eine Aufnahme."},
        {E::notRecording(), "Es läuft keine Aufnahme."},
        {E::storageLimitReached(),
         "Das feste Audio-Speicherlimit wurde erreicht. Der bisherige Teil bleibt wiederherstellbar."},
        {E::writerFinishTimedOut(),
         "Das Audio-Laufwerk antwortet nicht. Die Teilaufnahme bleibt für Recovery unangetastet."},
        {E::writerStillDraining(), "Die vorige Aufnahme wird noch sicher auf das Laufwerk geschrieben."},
        {E::deviceConfigurationChanged(),
         "Das Audiogerät hat sich während der Aufnahme geändert. Der bisherige Teil wurde gesichert."},
        {E::noAudioFramesReceived(), "Das Mikrofon hat innerhalb von 2 Sekunden keine Audiodaten geliefert. Bitte "
                                     "prüfe Mikrofon, Eingabegerät und Berechtigung."},
        {E::audioStreamStalled(), "Das Mikrofon hat während der Aufnahme keine weiteren Audiodaten geliefert. Der "
                                  "bisherige Teil wurde gesichert."},
        {E::inputFormatTooLarge(), "Das Eingabegerät liefert ein ungewöhnlich großes Mehrkanalformat. Bitte wähle in "
                                   "den Einstellungen ein normales Mikrofon."},
        {E::audioBufferAllocationFailed(), "Für die Aufnahme konnte nicht genug Arbeitsspeicher reserviert werden. "
                                           "Bitte schließe andere große Programme und versuche es erneut."},
        {E::unsupportedStorageFormat(),
         "Das zuverlässige 16-kHz-Mono-Speicherformat konnte nicht eingerichtet werden."},
        {E::onlySilenceReceived(), "Das Mikrofon hat nur Stille geliefert. Bitte prüfe, ob es stummgeschaltet ist."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.localizedDescription(), text);
        // what returns a C string, so the characters are compared here, not the pointers.
        EXPECT_STREQ(error.what(), text);
        EXPECT_EQ(error.typeName(), "AudioRecorderError");
    }
    // The numbers stay readable as values, apart from the text. The count of available buffers is
    // signed and must keep -1 as it is, neither clamped to 0 nor turned into a large unsigned
    // number.
    auto backlog = E::writerBacklogExceeded(30000, 12000, -1);
    EXPECT_EQ(backlog.kind(), E::Kind::writerBacklogExceeded);
    EXPECT_EQ(backlog.incomingFrames(), 30000u);
    EXPECT_EQ(backlog.frameCapacity(), 12000u);
    EXPECT_EQ(backlog.availableBuffers(), -1);
    // message gives back only the detail passed in, without the introduction that the description
    // puts before it.
    EXPECT_EQ(E::writeFailed("x").message(), "x");
}

} // namespace
} // namespace velmora
