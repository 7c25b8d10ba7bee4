/*
 * Checks the way from language switches made while recording to one joined transcript.
 * RecordingLanguageTimeline turns markers into frame ranges, ManualLanguageSegmentTranscriber
 * writes a file for each range and hands it to an operation, and TranscriptSegmentJoiner puts the
 * texts together. With a single range the recording itself is handed over and nothing is written.
 * Segment files are gone once transcribe returns, so the operations here note what they see during
 * the call. Sample values depend on the frame position, which shows where a cut was made.
 */
#include "Velmora/Transcription/ManualLanguageSegmentTranscriber.h"

#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Transcription/RecordingLanguageTimeline.h"
#include "Velmora/Transcription/TranscriptSegmentJoiner.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/audio/testing/Mp4TestFiles.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <set>

namespace velmora {
namespace {

using platform::foundation::Uuid;

// The time is in seconds from the start of the recording, and each marker gets a fresh random id.
RecordingLanguageSegment marker(std::string locale, double time) {
    return {Uuid::random(), std::move(locale), time};
}

// The defaults describe 10 s at 16000 Hz with German as the starting language, so second t lies at
// frame t * 16000.
std::vector<PlannedAudioLanguageSegment> plan(std::vector<RecordingLanguageSegment> markers, int64_t frames = 160000) {
    return RecordingLanguageTimeline::plannedSegments(markers, "de-DE", 16000, frames);
}

TEST(RecordingLanguageTimeline, PlansSegmentsAndAbsorbsShortFragments) {
    using P = PlannedAudioLanguageSegment;
    // Without markers the starting language covers the whole recording.
    EXPECT_EQ(RecordingLanguageTimeline::plannedSegments(std::nullopt, "de-DE", 16000, 160000),
              (std::vector<P>{{"de-DE", 0, 160000}}));
    // A switch after 0.2 s of 10 s: the short start joins the new language.
    EXPECT_EQ(plan({marker("en-US", 0.2)}), (std::vector<P>{{"en-US", 0, 160000}}));
    // There and back within 0.25 s: one German segment.
    EXPECT_EQ(plan({marker("en-US", 3), marker("de-DE", 3.25)}), (std::vector<P>{{"de-DE", 0, 160000}}));
    // Two switches at the same instant: the later one wins.
    EXPECT_EQ(plan({marker("en-US", 4), marker("fr-FR", 4)}),
              (std::vector<P>{{"de-DE", 0, 64000}, {"fr-FR", 64000, 160000}}));
    // Exactly 0.3 s stays.
    EXPECT_EQ(plan({marker("en-US", 5), marker("de-DE", 5.3)}),
              (std::vector<P>{{"de-DE", 0, 80000}, {"en-US", 80000, 84800}, {"de-DE", 84800, 160000}}));
    // Blank locales, times that are not finite and going back in time are ignored.
    EXPECT_EQ(plan({marker(" ", 1), marker("en-US", NAN), marker("fr-FR", 6), marker("en-US", 2)}),
              (std::vector<P>{{"de-DE", 0, 96000}, {"fr-FR", 96000, 160000}}));
    // A rate of zero or a recording without frames gives an empty plan, not a segment of no
    // length.
    EXPECT_TRUE(RecordingLanguageTimeline::plannedSegments(std::nullopt, "de-DE", 0, 100).empty());
    EXPECT_TRUE(RecordingLanguageTimeline::plannedSegments(std::nullopt, "de-DE", 16000, 0).empty());
}

TEST(RecordingLanguageTimeline, AppendingAChangeNeverGoesBackAndIgnoresTheCurrentLanguage) {
    // With no list yet, the starting language is entered at 0 first, so one change yields two
    // markers.
    auto markers = RecordingLanguageTimeline::appendingChange(std::nullopt, "de-DE", "en-US", 2);
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].localeIdentifier, "de-DE");
    EXPECT_EQ(markers[0].startTime, 0);
    EXPECT_EQ(markers[1].localeIdentifier, "en-US");
    EXPECT_EQ(markers[1].startTime, 2);
    // English is already the current language at this point, so the list comes back unchanged.
    EXPECT_EQ(RecordingLanguageTimeline::appendingChange(markers, "de-DE", "en-US", 5), markers);
    // A change reported at 1 s, before the last marker at 2 s, must not put an earlier time at the
    // end of the list.
    const auto later = RecordingLanguageTimeline::appendingChange(markers, "de-DE", "fr-FR", 1);
    EXPECT_EQ(later.back().startTime, 2);
}

TEST(TranscriptSegmentJoiner, SpacesWordsButNotClosingPunctuation) {
    struct Case {
        std::vector<std::string> pieces;
        std::string joined;
    };
    // Closing punctuation sticks to the word before it, while an opening bracket or quote gets a
    // space. A straight quote at the start of a piece counts as opening. A leading line feed is
    // kept and takes the place of the space. Blank pieces vanish without leaving a double space.
    const Case cases[] = {
        {{"Hallo", "Welt"}, "Hallo Welt"},
        {{"Hallo", ", Welt"}, "Hallo, Welt"},
        {{"Ende", "."}, "Ende."},
        {{"Wirklich", "?"}, "Wirklich?"},
        {{"(eins", ")"}, "(eins)"},
        {{"Wort", "(Klammer)"}, "Wort (Klammer)"},
        {{"Er sagte", "«Hallo»"}, "Er sagte «Hallo»"},
        {{"Er sagte", "\"hi\""}, "Er sagte \"hi\""},
        {{"Zeile", "\nneu"}, "Zeile\nneu"},
        {{"  eins \t", " \r ", "zwei"}, "eins zwei"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TranscriptSegmentJoiner::join(c.pieces), c.joined);
}

TEST(ManualLanguageTranscriptionBatch, AggregatesReasonsPerLocaleAndKeepsTheFirstEngine) {
    TranscriptionResult first{"Hallo", TranscriptionEngine::parakeetV3, std::nullopt, std::nullopt};
    TranscriptionResult second{"world.", TranscriptionEngine::appleSpeech, "  Parakeet v3: kaputt \n", std::nullopt};
    // Each entry holds locale, start frame, end frame and result.
    ManualLanguageTranscriptionBatch batch{{{"de-DE", 0, 10, first}, {"en-US", 10, 20, second}}};
    const auto aggregate = batch.aggregateResult();
    ASSERT_TRUE(aggregate);
    EXPECT_EQ(aggregate->rawTranscript, "Hallo world.");
    // The first segment names the engine, although the second was recognised by another one.
    EXPECT_EQ(aggregate->engine, TranscriptionEngine::parakeetV3);
    // The reason loses its outer spaces and gains the locale of its segment; a segment without a
    // reason adds nothing.
    EXPECT_EQ(aggregate->fallbackReason, "en-US: Parakeet v3: kaputt");
    EXPECT_FALSE(aggregate->automaticLanguageDecision);
    // With two reasons they appear in segment order, separated by " | ".
    batch.segments[0].result.fallbackReason = "a";
    EXPECT_EQ(batch.aggregateResult()->fallbackReason, "de-DE: a | en-US: Parakeet v3: kaputt");
    // No segments give no aggregate at all, which a caller can tell from an aggregate with empty
    // text.
    EXPECT_FALSE(ManualLanguageTranscriptionBatch{}.aggregateResult());
}

// A 10 s recording whose sample values tell their frame position.
std::filesystem::path writeRecording(const std::filesystem::path& path) {
    using namespace platform::audio;
    // Float samples are written as they are, without rounding to 16 bits.
    AudioFileWriter writer(path, {CommonFormat::pcmFloat32, 16000, 1}, CommonFormat::pcmFloat32, false);
    auto buffer = PcmBuffer::make(writer.processingFormat(), 16000);
    for (int second = 0; second < 10; ++second) {
        // Second n holds n / 10 throughout, so a segment that starts at 4 s, frame 64000, begins
        // with 0.4.
        std::fill_n(buffer->floatChannelData(), 16000, static_cast<float>(second) / 10.0f);
        buffer->setFrameLength(16000);
        writer.write(*buffer);
    }
    return path;
}

// What the operation saw while its file existed. The modes have to be taken then, because the
// folder is removed before the test can look.
struct Call {
    std::filesystem::path url;
    std::string locale;
    int64_t frames;
    float firstSample;
    mode_t folderMode;
    mode_t fileMode;
};

// Builds an operation that notes each call and answers "Hallo" for de-DE and "world" for other
// locales. Locales in emptyLocales throw emptyResult instead. calls is held by reference and must
// outlive the operation; the set is copied.
ManualLanguageSegmentTranscriber::Operation recording(std::vector<Call>& calls,
                                                      std::set<std::string> emptyLocales = {}) {
    return [&calls, emptyLocales](const std::filesystem::path& url, const std::string& locale,
                                  const std::vector<std::string>&) {
        platform::audio::AudioFileReader reader(url);
        // One frame is enough, since its value tells where the segment starts.
        auto buffer = platform::audio::PcmBuffer::make(reader.processingFormat(), 1);
        reader.read(*buffer, 1);
        struct stat folder {};
        struct stat file {};
        ::stat(url.parent_path().c_str(), &folder);
        ::stat(url.c_str(), &file);
        // The mask drops the file type bits and leaves the permissions.
        calls.push_back(
            {url, locale, reader.length(), buffer->floatChannelData()[0], folder.st_mode & 0777, file.st_mode & 0777});
        // Thrown after the call was noted, so segments that came out empty are still counted.
        if (emptyLocales.count(locale)) throw TranscriptionError::emptyResult();
        return TranscriptionResult{locale == "de-DE" ? "Hallo" : "world", TranscriptionEngine::parakeetV3, std::nullopt,
                                   std::nullopt};
    };
}

TEST(ManualLanguageSegmentTranscriber, SingleLanguageUsesTheRecordingItself) {
    platform::testing::TemporaryDirectory folder;
    const auto file = writeRecording(folder / "take.caf");
    std::vector<Call> calls;
    ManualLanguageSegmentTranscriber transcriber(folder / "segments");
    // The switch at 0.2 s leaves too short a start, so the plan is one English segment over all
    // 160000 frames.
    const auto batch = transcriber.transcribe(file, std::vector{marker("en-US", 0.2)}, "de-DE", {}, recording(calls));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].url, file);
    EXPECT_EQ(calls[0].locale, "en-US");
    EXPECT_EQ(batch.segments.size(), 1u);
    EXPECT_EQ(batch.segments[0].endFrame, 160000);
    // The working folder is not even created when nothing has to be cut.
    EXPECT_FALSE(std::filesystem::exists(folder / "segments"));
}

TEST(ManualLanguageSegmentTranscriber, SegmentFilesLiveInAPrivateFolderThatIsRemovedAfterwards) {
    platform::testing::TemporaryDirectory folder;
    const auto file = writeRecording(folder / "take.caf");
    std::vector<Call> calls;
    ManualLanguageSegmentTranscriber transcriber(folder / "segments");
    const auto batch =
        transcriber.transcribe(file, std::vector{marker("en-US", 4)}, "de-DE", {"Velmora"}, recording(calls));
    ASSERT_EQ(calls.size(), 2u);
    // The names number the segments from zero, in the order of the recording.
    EXPECT_EQ(calls[0].url.filename(), "0000.caf");
    EXPECT_EQ(calls[1].url.filename(), "0001.caf");
    EXPECT_EQ(calls[0].url.parent_path(), calls[1].url.parent_path());
    // rfind with position 0 matches at the start only, which makes this a prefix check.
    EXPECT_EQ(calls[0].url.parent_path().filename().string().rfind("Velmora-Language-Segments-", 0), 0u);
    EXPECT_EQ(calls[0].folderMode, 0700u);
    // Neither the group nor others may have any right to the file, whatever the owner's bits are.
    EXPECT_EQ(calls[0].fileMode & 0077u, 0u);
    // The switch at 4 s lies at frame 4 * 16000 = 64000, which leaves 96000 for the second file.
    EXPECT_EQ(calls[0].frames, 64000);
    EXPECT_EQ(calls[1].frames, 96000);
    // The second file starts with the sample of second 4, so the cut neither repeats nor skips the
    // seconds before it.
    EXPECT_NEAR(calls[1].firstSample, 0.4f, 1e-6);
    EXPECT_FALSE(std::filesystem::exists(calls[0].url.parent_path()));
    EXPECT_EQ(batch.rawTranscript(), "Hallo world");
}

// The segments of an M4A recording (ALAC) hold to the bit what those of the
// same audio as WAV hold: the transcriber seeks and reads in it as in any
// other recording.
TEST(ManualLanguageSegmentTranscriber, AnM4aRecordingIsCutLikeTheSameAudioAsWav) {
    using namespace platform::audio;
    platform::testing::TemporaryDirectory folder;
    const auto wav = folder / "take.wav";
    {
        // The block destroys the writer before the encoder below reads the file.
        AudioFileWriter writer(wav, {CommonFormat::pcmInt16, 16000, 1}, CommonFormat::pcmFloat32, false);
        auto buffer = PcmBuffer::make(writer.processingFormat(), 40000);
        for (uint32_t i = 0; i < 40000; ++i) {
            // The values run from -10000 to 9999 in steps of 1 / 32768, so 16-bit samples hold
            // them exactly. Neighbouring frames differ and the pattern repeats only after 20000
            // frames, so a cut that is off by one frame shows.
            buffer->floatChannelData()[i] = static_cast<float>(static_cast<int>(i * 37 % 20000) - 10000) / 32768.0f;
        }
        buffer->setFrameLength(40000);
        writer.write(*buffer);
    }
    // ALAC is lossless; a lossy codec could not pass the exact comparison at the end.
    const auto m4a =
        platform::audio::testing::encodeMp4(wav, folder / "take.m4a", platform::audio::testing::Mp4Codec::alac);

    // Keyed by file extension; each entry lists the samples of the segments in the order they were
    // handed over.
    std::map<std::string, std::vector<std::vector<float>>> segmentsOf;
    for (const auto& file : {wav, m4a}) {
        ManualLanguageSegmentTranscriber transcriber(folder / "segments");
        const auto operation = [&](const std::filesystem::path& url, const std::string& locale,
                                   const std::vector<std::string>&) {
            AudioFileReader reader(url);
            // The buffer takes the whole segment, so a single read is enough.
            auto buffer = PcmBuffer::make(reader.processingFormat(), static_cast<uint32_t>(reader.length()));
            reader.read(*buffer, buffer->frameCapacity());
            const float* samples = buffer->floatChannelData();
            segmentsOf[file.extension()].emplace_back(samples, samples + buffer->frameLength());
            // Answering with the locale makes the joined transcript show the order of the
            // segments.
            return TranscriptionResult{locale, TranscriptionEngine::parakeetV3, std::nullopt, std::nullopt};
        };
        // 0.7 s and 1.9 s lie at frames 11200 and 30400, which cuts the 40000 frames into 11200,
        // 19200 and 9600.
        const auto batch = transcriber.transcribe(file, std::vector{marker("en-US", 0.7), marker("fr-FR", 1.9)},
                                                  "de-DE", {}, operation);
        EXPECT_EQ(batch.rawTranscript(), "de-DE en-US fr-FR") << file;
    }
    ASSERT_EQ(segmentsOf[".m4a"].size(), 3u);
    EXPECT_EQ(segmentsOf[".m4a"][1].size(), 19200u);
    // Compares the floats exactly, without a tolerance.
    EXPECT_EQ(segmentsOf[".m4a"], segmentsOf[".wav"]);
}

TEST(ManualLanguageSegmentTranscriber, EmptySegmentsAreLeftOutAndAllEmptyIsAnEmptyResult) {
    platform::testing::TemporaryDirectory folder;
    const auto file = writeRecording(folder / "take.caf");
    std::vector<Call> calls;
    ManualLanguageSegmentTranscriber transcriber(folder / "segments");
    // The German segment throws emptyResult, which drops that segment and lets the batch go on to
    // the English one.
    const auto batch =
        transcriber.transcribe(file, std::vector{marker("en-US", 4)}, "de-DE", {}, recording(calls, {"de-DE"}));
    ASSERT_EQ(batch.segments.size(), 1u);
    EXPECT_EQ(batch.segments[0].localeIdentifier, "en-US");

    // Needed so that calls[0] below belongs to the second run.
    calls.clear();
    try {
        // When no segment yields text, the batch as a whole throws emptyResult, and its folder is
        // removed on this road too.
        transcriber.transcribe(file, std::vector{marker("en-US", 4)}, "de-DE", {},
                               recording(calls, {"de-DE", "en-US"}));
        FAIL();
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.errorCase(), TranscriptionError::Case::emptyResult);
    }
    EXPECT_FALSE(std::filesystem::exists(calls[0].url.parent_path()));
}

TEST(ManualLanguageSegmentTranscriber, OtherErrorsAndCancellationEndTheBatchAndRemoveTheFolder) {
    platform::testing::TemporaryDirectory folder;
    const auto file = writeRecording(folder / "take.caf");
    std::filesystem::path seen;
    ManualLanguageSegmentTranscriber transcriber(folder / "segments");
    // Unlike emptyResult, a timeout in one segment is not skipped: it leaves transcribe as it is.
    // The lambda needs its return type spelled out because it only throws.
    EXPECT_THROW(transcriber.transcribe(file, std::vector{marker("en-US", 4)}, "de-DE", {},
                                        [&](const std::filesystem::path& url, auto&&...) -> TranscriptionResult {
                                            seen = url;
                                            throw TranscriptionError::timedOut();
                                        }),
                 TranscriptionError);
    EXPECT_FALSE(std::filesystem::exists(seen.parent_path()));

    std::stop_source stop;
    stop.request_stop();
    std::vector<Call> calls;
    // The stop request comes before the call, so the operation is never asked.
    EXPECT_THROW(
        transcriber.transcribe(file, std::vector{marker("en-US", 4)}, "de-DE", {}, recording(calls), stop.get_token()),
        CancellationError);
    EXPECT_TRUE(calls.empty());
    // The "segments" folder itself stays; what a run creates inside it goes.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "segments"));
}

} // namespace
} // namespace velmora
