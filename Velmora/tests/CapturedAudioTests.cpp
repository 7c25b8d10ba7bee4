/*
 * Checks what happens to a dictation around the transcription itself: whether its audio file is
 * worth keeping, how the delivery of the text is reported, and which text explains a recovered
 * session. Audio tests write real files into a temporary folder and pass them to `assess`, whose
 * verdict then feeds the user message and the decision to discard. The tests of localized messages
 * compare against strings looked up by key, so `L10n` must be pointed at the built resources
 * before they run. The remaining tables pin exact trimming and sentence matching.
 */
#include "Velmora/Domain/CapturedAudioPolicy.h"
#include "Velmora/Domain/InsertionOutcome.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Domain/RecoveryDetailPresentation.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Localization/L10n.h"
#include "platform/audio/testing/Mp4TestFiles.h"
#include "platform/audio/testing/SoundFiles.h"
#include "platform/foundation/FileContents.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace velmora {
namespace {

using A = CapturedAudioAssessment;
using L = InterfaceLanguage;
using platform::testing::TemporaryDirectory;

// A 16-bit mono CAF of `frames` frames of a quiet tone, as the recorder
// writes them.
void writeCaf(const std::filesystem::path& path, sf_count_t frames, int sampleRate = 16000) {
    // An ASSERT in this helper returns from the helper only; the calling test runs on and then
    // judges whatever file is there. Zero frames are allowed and give a file with a header but no
    // sound.
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // With no handle to ask, `sf_strerror` takes null and reports why the last open failed.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> samples(static_cast<std::size_t>(frames));
    // The samples climb from 0 to 6300 and start again every 64 frames, well inside the 16-bit
    // range.
    for (std::size_t index = 0; index < samples.size(); ++index) samples[index] = static_cast<short>(index % 64 * 100);
    // `sf_write_short` counts single samples, not frames; the two are equal here because the file
    // is mono.
    ASSERT_EQ(sf_write_short(file, samples.data(), frames), frames);
    // Closing completes the file, so it has to happen before the path is handed to `assess`.
    sf_close(file);
}

// GoogleTest builds a new fixture object for each test, so no test sees files left in `folder` by
// another.
class CapturedAudioTest : public ::testing::Test {
protected:
    void SetUp() override { L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER); }
    TemporaryDirectory folder;
};

TEST_F(CapturedAudioTest, JudgesRecordingsByTheirLength) {
    struct Case {
        sf_count_t frames;
        int sampleRate;
        A expected;
    };
    // The limit of 0.3 s is inclusive: 4800 / 16000 = 0.3 is usable and 4640 / 16000 = 0.29 is
    // not. 14400 frames at 48 kHz are also 0.3 s, which shows that the file's own rate is used. A
    // single frame is too short, whereas zero frames count as no audio.
    const std::vector<Case> cases = {
        {4800, 16000, A::usable(0.3)},  {4640, 16000, A::tooShort(0.29)}, {1, 16000, A::tooShort(1.0 / 16000)},
        {24000, 16000, A::usable(1.5)}, {14400, 48000, A::usable(0.3)},   {0, 16000, A::noAudio()},
    };
    for (const Case& c : cases) {
        // Frames and rate are both in the name, so the rows do not overwrite one another's files.
        const auto path = folder / ("audio-" + std::to_string(c.frames) + "-" + std::to_string(c.sampleRate) + ".caf");
        writeCaf(path, c.frames, c.sampleRate);
        EXPECT_EQ(CapturedAudioPolicy::assess(path), c.expected) << c.frames << " at " << c.sampleRate;
    }
}

// A FLAC stream whose header says 0 samples ("unknown") or an Ogg file cut
// before its last page: judged by the frames it holds, never by the
// library's placeholder of 2^63 - 1.
TEST_F(CapturedAudioTest, RecordingsOfUnknownLengthAreJudgedByWhatTheyHold) {
    using platform::audio::testing::SoundFileKind;
    const auto flac = folder / "unknown-length.flac";
    // 16000 samples at 16 kHz make exactly 1 s. The header is changed only after writing, so the
    // stream still holds the full second that `assess` has to find.
    platform::audio::testing::writeSoundFile(flac, SoundFileKind::flac, 16000, {std::vector<float>(16000, 0.1f)});
    platform::audio::testing::setFlacTotalSamples(flac, 0);
    EXPECT_EQ(CapturedAudioPolicy::assess(flac), A::usable(1.0));
    const auto opus = folder / "cut.opus";
    // 64000 samples at 16 kHz are 4 s before the cut. The bounds below are loose because the bytes
    // of a compressed file do not map evenly onto time.
    platform::audio::testing::writeSoundFile(opus, SoundFileKind::oggOpus, 16000, {std::vector<float>(64000, 0.1f)});
    platform::audio::testing::truncateFile(opus, 0.5);
    const A cut = CapturedAudioPolicy::assess(opus);
    // `get_if` gives null for any other verdict, so the pointer is checked before the duration is
    // read.
    const auto* usable = std::get_if<A::Usable>(&cut.value);
    ASSERT_NE(usable, nullptr);
    EXPECT_GT(usable->duration, 0.5);
    EXPECT_LT(usable->duration, 4.0);
}

// A tiny FLAC that decodes to hours of audio, its length unknown or stated:
// usable, judged without counting it to its end. Nobody asks how long a
// recording is beyond the longest one dropped for holding no speech.
TEST_F(CapturedAudioTest, ARecordingDecodingToHoursIsUsableWithoutBeingCounted) {
    struct Case {
        const char* name;
        uint64_t statedTotalSamples;
    };
    // 110 frames of 65535 samples at 1 kHz: two hours, within what the
    // reader reads by default, so that only the judge's own bound keeps the
    // count from its end.
    constexpr uint64_t blocks = 110;
    // The stated total is 110 * 65535 = 7,208,850 samples, or 7208.85 s at 1 kHz. Both rows must
    // get the same verdict, so a stated length is not passed through either.
    const Case cases[] = {{"length unknown", 0}, {"length stated", blocks * 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto flac = folder / (std::string(c.name) + ".flac");
        platform::audio::testing::writeConstantFlac(flac, 1000, blocks, 65535, 300, c.statedTotalSamples);
        const A judged = CapturedAudioPolicy::assess(flac);
        const auto* usable = std::get_if<A::Usable>(&judged.value);
        ASSERT_NE(usable, nullptr) << judged.value.index();
        // The reported duration is the judge's bound, not the real length. That bound must not lie
        // below the discard limit, or a recording of hours could be dropped as a short one without
        // speech.
        EXPECT_EQ(usable->duration, CapturedAudioPolicy::judgedDuration);
        EXPECT_GE(usable->duration, CapturedAudioPolicy::discardWithoutSpeechBelowDuration);
        const TranscriptionError empty = TranscriptionError::emptyResult();
        EXPECT_FALSE(CapturedAudioPolicy::shouldDiscardAfterNoSpeech(judged, &empty, false));
    }
}

TEST_F(CapturedAudioTest, MissingOrUnreadableFiles) {
    // Only a path with nothing at it means no audio. The files and the folder below exist but
    // cannot be read as sound, which is a different verdict with a different message.
    EXPECT_EQ(CapturedAudioPolicy::assess(folder / "missing.caf"), A::noAudio());

    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(8192, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is judged.
    std::ofstream(folder / "noise.caf", std::ios::binary) << noise;
    EXPECT_EQ(CapturedAudioPolicy::assess(folder / "noise.caf"), A::unreadable());

    // A file of zero bytes has no header and is unreadable, unlike a valid CAF with zero frames,
    // which is judged as no audio.
    std::ofstream(folder / "empty.caf", std::ios::binary).close();
    EXPECT_EQ(CapturedAudioPolicy::assess(folder / "empty.caf"), A::unreadable());

    std::filesystem::create_directory(folder / "folder.caf");
    EXPECT_EQ(CapturedAudioPolicy::assess(folder / "folder.caf"), A::unreadable());
}

TEST_F(CapturedAudioTest, UserMessages) {
    EXPECT_EQ(A::usable(2).userMessage(L::german), "");
    EXPECT_EQ(A::tooShort(0.1).userMessage(L::german), L10n::string("status.too_short_retry", L::german));
    EXPECT_EQ(A::noAudio().userMessage(L::english), L10n::string("status.no_audio_mic", L::english));
    EXPECT_EQ(A::unreadable().userMessage(L::german), L10n::string("status.recording_finalize_failed", L::german));
    // The comparison above would also hold if a failed lookup returned the key on both sides; this
    // line makes sure that a real text was found.
    EXPECT_NE(A::unreadable().userMessage(L::german), "status.recording_finalize_failed");
}

TEST(CapturedAudioPolicy, DiscardsOnlyShortUsableRecordingsWithoutSpeech) {
    const TranscriptionError empty = TranscriptionError::emptyResult();
    const TranscriptionError timedOut = TranscriptionError::timedOut();
    // The German text says that the recording held no recognisable dictation, yet the error must
    // not count as an empty result: its type decides, not its wording.
    const std::runtime_error other("Die Aufnahme enthielt kein erkennbares Diktat.");
    struct Case {
        A assessment;
        const std::exception* error;
        bool hasTranscript;
        bool discard;
    };
    // Discarding takes a usable recording from 0.3 s up to but not including 1.5 s, an
    // empty-result error and no transcript. Each later row breaks one of these conditions. NaN is
    // kept too, as its comparisons with both limits are false.
    const std::vector<Case> cases = {
        {A::usable(1.49), &empty, false, true},
        {A::usable(0.3), &empty, false, true},
        {A::usable(1.5), &empty, false, false},
        {A::usable(1.49), &empty, true, false},
        {A::usable(1.49), &timedOut, false, false},
        {A::usable(1.49), &other, false, false},
        {A::usable(1.49), nullptr, false, false},
        {A::usable(0.29), &empty, false, false},
        {A::usable(std::numeric_limits<double>::quiet_NaN()), &empty, false, false},
        {A::tooShort(0.2), &empty, false, false},
        {A::noAudio(), &empty, false, false},
        {A::unreadable(), &empty, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CapturedAudioPolicy::shouldDiscardAfterNoSpeech(c.assessment, c.error, c.hasTranscript), c.discard)
            << c.assessment.value.index() << " " << c.hasTranscript;
    }
    // The overload for `std::exception_ptr` must give the same answers. It also has to cope with a
    // thrown value that is no `std::exception`, here an int, and with a null pointer, which must
    // not be rethrown because that is undefined behaviour.
    EXPECT_TRUE(CapturedAudioPolicy::shouldDiscardAfterNoSpeech(A::usable(1), std::make_exception_ptr(empty), false));
    EXPECT_FALSE(
        CapturedAudioPolicy::shouldDiscardAfterNoSpeech(A::usable(1), std::make_exception_ptr(timedOut), false));
    EXPECT_FALSE(CapturedAudioPolicy::shouldDiscardAfterNoSpeech(A::usable(1), std::make_exception_ptr(42), false));
    EXPECT_FALSE(CapturedAudioPolicy::shouldDiscardAfterNoSpeech(A::usable(1), std::exception_ptr(), false));
}

TEST(InsertionOutcome, CodesDetailsAndDescriptions) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    using O = InsertionOutcome;
    struct Case {
        O outcome;
        std::string code;
        std::string detail;
        std::string descriptionKey;
    };
    // The detail repeats the code except for the two outcomes that carry a reason, where it is
    // that reason unchanged.
    const std::vector<Case> cases = {
        {O::clipboardOnly("Die Ziel-App ist nicht mehr verfügbar"), "clipboard-only",
         "Die Ziel-App ist nicht mehr verfügbar", "status.copied_paste"},
        {O::retainedOnly("Die Zwischenablage konnte nicht beschrieben werden"), "retained-only",
         "Die Zwischenablage konnte nicht beschrieben werden", "status.history_saved"},
        {O::axCapturedTarget(), "ax-captured-target", "ax-captured-target", "delivery.inserted_and_copied"},
        {O::axDirect(), "ax-direct", "ax-direct", "delivery.inserted_and_copied"},
        {O::insertedClipboardChanged(), "inserted-clipboard-changed", "inserted-clipboard-changed",
         "history.status.inserted"},
        {O::pasteVerified(), "paste-verified", "paste-verified", "delivery.inserted_and_copied"},
        {O::pasteUnverified(), "paste-unverified", "paste-unverified", "delivery.paste_unverified"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outcome.diagnosticCode(), c.code);
        EXPECT_EQ(c.outcome.diagnosticDetail(), c.detail);
        for (L language : {L::german, L::english}) {
            // The text on the clipboard waits for the target's paste key.
            const std::vector<FormatArgument> key =
                c.code == "clipboard-only" ? std::vector<FormatArgument>{pasteKeyName(PasteKey::controlV, language)}
                                           : std::vector<FormatArgument>{};
            // The expected key is Ctrl+V because `clipboardOnly` was called without one; the other
            // descriptions take no argument.
            EXPECT_EQ(c.outcome.localizedDescription(language), L10n::string(c.descriptionKey, language, key))
                << c.code;
        }
    }
    // Equality covers the reason, the kind of outcome and the paste key, each of which differs
    // alone in one of these lines.
    EXPECT_NE(O::clipboardOnly("a"), O::clipboardOnly("b"));
    EXPECT_NE(O::clipboardOnly("a"), O::retainedOnly("a"));
    EXPECT_NE(O::clipboardOnly("a"), O::clipboardOnly("a", PasteKey::shiftInsert));
}

// A text left on the clipboard for a terminal says the terminal's key, as
// the shortcut pickers name keys, in every interface language.
TEST(InsertionOutcome, TheClipboardMessageNamesTheTargetsPasteKeyInEveryLanguage) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    // These two literals pin the finished sentences. The loop below builds its expectations from
    // the resources and would not notice a wrong key name there.
    EXPECT_EQ(InsertionOutcome::clipboardOnly("", PasteKey::controlShiftV).localizedDescription(L::english),
              "Copied to the clipboard. Press Ctrl+Shift+V to paste.");
    EXPECT_EQ(InsertionOutcome::clipboardOnly("", PasteKey::shiftInsert).localizedDescription(L::german),
              "Kopiert in die Zwischenablage. Mit Umschalt+Einfg einfügen.");
    for (L language : allInterfaceLanguages) {
        if (language == L::system) continue;
        const std::string control = L10n::string("hotkey.key.ctrl", language);
        const std::string shift = L10n::string("hotkey.key.shift", language);
        const std::string insert = L10n::string("hotkey.key.insert", language);
        // Names are joined from localized parts, so German yields "Umschalt+Einfg". A message with
        // the wrong key fails, since "Ctrl+V" does not occur inside "Ctrl+Shift+V".
        const struct {
            PasteKey key;
            std::string name;
        } keys[] = {{PasteKey::controlV, control + "+V"},
                    {PasteKey::controlShiftV, control + "+" + shift + "+V"},
                    {PasteKey::shiftInsert, shift + "+" + insert}};
        for (const auto& [key, name] : keys) {
            const std::string said = InsertionOutcome::clipboardOnly("", key).localizedDescription(language);
            EXPECT_NE(said.find(name), std::string::npos) << rawValue(language) << ": " << said;
            // A percent sign left in the message would mean that a format placeholder was not
            // filled in.
            EXPECT_EQ(said.find('%'), std::string::npos) << rawValue(language) << ": " << said;
        }
    }
}

// Both sentences are matched character by character, so rewording them here breaks the tests that
// use them.
const std::string interruptedSentence =
    "Die App wurde während der Verarbeitung beendet. Die letzte gesicherte Version ist verfügbar.";
const std::string reconstructedSentence =
    "Die Session-Metadaten fehlten oder waren beschädigt. Nutzdaten wurden in die Recovery übernommen.";

TEST(RecoveryDetailCode, InfersCodesFromTheTwoOlderSentencesOnly) {
    struct Case {
        std::optional<std::string> message;
        std::optional<RecoveryDetailCode> code;
    };
    // White space around the sentence is ignored, including the line separator U+2028. Nothing
    // else may differ: a missing full stop, a small first letter or an added word gives no code.
    const std::vector<Case> cases = {
        {interruptedSentence, RecoveryDetailCode{"processing-interrupted"}},
        {" \n" + interruptedSentence + "\t\u2028", RecoveryDetailCode{"processing-interrupted"}},
        {reconstructedSentence, RecoveryDetailCode{"metadata-reconstructed"}},
        {"\r\n" + reconstructedSentence + "  ", RecoveryDetailCode{"metadata-reconstructed"}},
        {interruptedSentence.substr(0, interruptedSentence.size() - 1), std::nullopt},
        {"die App wurde während der Verarbeitung beendet. Die letzte gesicherte Version ist verfügbar.", std::nullopt},
        {interruptedSentence + " x", std::nullopt},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecoveryDetailCode::inferredFromLegacyMessage(c.message), c.code) << c.message.value_or("(none)");
    }
}

TEST(RecoveryDetailPresentation, ChoosesTheRecoveryText) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    const std::string finished = L10n::string("status.recording_finished_with_error", L::german);
    const std::string unexpected = L10n::string("error.unexpected", L::german);
    const std::string incomplete = L10n::string("status.recording_incomplete", L::german);
    struct Case {
        std::optional<RecoveryDetailCode> code;
        std::optional<std::string> message;
        std::optional<std::string> text;
    };
    // The code is looked at first, and the message is searched for an older sentence only when
    // there is no code. A code without a text of its own needs a message that is not blank to give
    // the general error; with neither, there is no text. The stored message itself is not shown in
    // any row.
    const std::vector<Case> cases = {
        {RecoveryDetailCode::processingInterrupted(), std::nullopt, finished},
        {RecoveryDetailCode::metadataReconstructed(), "Irgendetwas", finished},
        {std::nullopt, interruptedSentence, finished},
        {std::nullopt, "  " + reconstructedSentence, finished},
        {std::nullopt, "Parakeet ist abgestürzt.", unexpected},
        {RecoveryDetailCode{"some-future-code"}, "Parakeet ist abgestürzt.", unexpected},
        {RecoveryDetailCode::recordingIncomplete(), std::nullopt, incomplete},
        {RecoveryDetailCode::recordingIncomplete(), "Parakeet ist abgestürzt.", incomplete},
        // A code, even an unknown one, is not overridden by the message.
        {RecoveryDetailCode{"some-future-code"}, interruptedSentence, unexpected},
        {RecoveryDetailCode{"some-future-code"}, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, " \n ", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecoveryDetailPresentation::message(c.code, c.message, L::german), c.text)
            << (c.code ? c.code->rawValue : "(no code)") << " / " << c.message.value_or("(none)");
    }
}

TEST(NonEmptyText, TrimsWhiteSpaceOrOnlySpacesTabsAndReturns) {
    struct Case {
        std::string text;
        std::optional<std::string> nonEmpty;
        std::optional<std::string> transcript;
    };
    // `nonEmpty` strips Unicode white space and line breaks at both ends, while
    // `nonEmptyTranscript` strips only spaces, tabs and carriage returns. So "\n\n" is empty to
    // the first but a valid transcript to the second, and " Hallo\n" keeps its line break there.
    const std::vector<Case> cases = {
        {"\n\n", std::nullopt, "\n\n"},
        {"", std::nullopt, std::nullopt},
        {" \t\r", std::nullopt, std::nullopt},
        {" Hallo\n", "Hallo", "Hallo\n"},
        {"\r\tHallo Welt \r", "Hallo Welt", "Hallo Welt"},
        {"\u00A0Hallo\u2028", "Hallo", "\u00A0Hallo\u2028"},
        {"\u0085x\u2029", "x", "\u0085x\u2029"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nonEmpty(c.text), c.nonEmpty) << c.text;
        EXPECT_EQ(nonEmptyTranscript(c.text), c.transcript) << c.text;
    }
}

} // namespace
} // namespace velmora
