#include "AppModelDictationTestSupport.h"

#include "Velmora/Sessions/SessionStore.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/testing/DamagedAudioFiles.h"
#include "platform/audio/testing/Mp4TestFiles.h"
#include "platform/audio/testing/SoundFiles.h"
#include "platform/audio/tests/AudioFileTestSupport.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TestFiles.h"

#include <sys/stat.h>

#include <map>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds the making of a stored session to the dictation fixture. The model is not told of the
// session: the returned item is passed to it directly, so a session can also be made after the
// launch.
class AppModelHistoryTest : public AppModelDictationTest {
protected:
    // A recoverable session in the history, as the list would show it.
    RecoveryItem storedSession(std::optional<std::string> raw, std::optional<std::string> final,
                               bool withAudio = false) {
        // The two texts decide what the model has to do with the session: a final text is copied
        // as it is, a raw one alone is cleaned first, and with neither there is only the recording
        // to transcribe, if withAudio put one there.
        SessionMetadata metadata = record(DictationPhase::recoverable);
        metadata.localeIdentifier = "en-US";
        metadata.rawTranscript = raw;
        metadata.finalTranscript = final;
        if (withAudio) metadata.audioFileName = "audio.caf";
        // The record is put first because putSession hands back the session's folder, which the
        // copy of the recording needs as its target.
        const fs::path folder = putSession(environment.sessionRoot(), metadata);
        if (withAudio) fs::copy_file(recordingOf(2.0), folder / "audio.caf");
        // The item is a snapshot. What the model writes to the record later does not show in it,
        // which is why the tests read the disk again with readRecord.
        return RecoveryItem{metadata, folder};
    }
};

// Until the launch's listing of the history has answered, the empty lists
// and the size of nothing the controller starts with are no account of the
// history; an empty history is listed too.
TEST_F(AppModelHistoryTest, TheHistoryIsListedOnceTheLaunchsListingAnswered) {
    // The storage works on its own thread, as the program's does: its
    // answers wait for the main thread.
    environment.storageOnItsOwnThread = true;
    // Seconds since 1970 on the environment's clock, the one the model is given, so the sessions
    // have no age when the launch looks at them.
    const double now = std::chrono::duration<double>(environment.clock().now().time_since_epoch()).count();
    // With 0 stored sessions the list looks the same before and after the answer, so
    // historyIsListed() alone tells an unread history from an empty one.
    for (const int stored : {0, 3}) {
        SCOPED_TRACE(stored);
        // Both rounds share one root. Emptying it keeps the expected count exact whatever the
        // round before left there.
        fs::remove_all(environment.sessionRoot());
        for (int i = 0; i < stored; ++i) {
            SessionMetadata metadata = record(DictationPhase::delivered);
            metadata.createdAt = platform::foundation::Date::fromTimeIntervalSince1970(now);
            metadata.updatedAt = metadata.createdAt;
            metadata.completedAt = metadata.createdAt;
            metadata.audioFileName = "audio.caf";
            fs::copy_file(recordingOf(2.0), putSession(environment.sessionRoot(), metadata) / "audio.caf");
        }
        // Nothing turns the main executor between here and runUntil, so the listing's answer
        // cannot have been taken in yet, even if the storage thread has finished. That keeps the
        // two checks below free of a race.
        AppModel model(environment.make());
        EXPECT_FALSE(model.historyIsListed());
        EXPECT_TRUE(model.recentItems().empty());
        ASSERT_TRUE(environment.executor().runUntil([&] { return model.historyIsListed(); }));
        EXPECT_EQ(model.recentItems().size(), static_cast<std::size_t>(stored));
        // Compares two truths: no sessions must give a size of nothing (false and false), three
        // must give some bytes (true and true).
        EXPECT_EQ(model.storageBytes() > 0, stored > 0);
    }
}

// The clean-up drops the filler word, so "um hello there" becomes "hello there". The result has to
// land in three places: the clipboard, the text file beside the record, and the record itself.
TEST_F(AppModelHistoryTest, ARawOnlySessionIsCleanedOnceAndThenCopiedAsStored) {
    auto model = makeDictatingModel();
    const RecoveryItem item = storedSession("um hello there", std::nullopt);
    EXPECT_TRUE(model->copyRecovery(item));
    EXPECT_EQ(pasteboard->content, "hello there");
    EXPECT_EQ(platform::testing::readFile(item.directoryURL / "transcript-final.txt"), "hello there");
    EXPECT_EQ(readRecord(item.directoryURL).finalTranscript, "hello there");

    // A snippet added since would change a new clean-up; the stored text is
    // copied as it is.
    model->setTextSnippets({{"hello", "goodbye"}});
    // The same item goes in again, and its own metadata still has no final text, so the model must
    // find what the first copy kept. A new clean-up would give "goodbye there" with the snippet in
    // force.
    EXPECT_TRUE(model->copyRecovery(item));
    EXPECT_EQ(pasteboard->content, "hello there");
    EXPECT_EQ(model->latestTranscript(), "hello there");
}

// "um" is nothing but a filler, so its clean-up is empty. The raw text is copied then, because an
// empty clipboard would look like a lost dictation.
TEST_F(AppModelHistoryTest, RawTextThatCleansToNothingIsCopiedRaw) {
    auto model = makeDictatingModel();
    EXPECT_TRUE(model->copyRecovery(storedSession("um", std::nullopt)));
    EXPECT_EQ(pasteboard->content, "um");
    // With neither text there is nothing to fall back on, so the copy answers false and the status
    // line gives the reason.
    EXPECT_FALSE(model->copyRecovery(storedSession(std::nullopt, std::nullopt)));
    EXPECT_EQ(model->statusDetail(), englishText("status.no_transcript"));
}

TEST_F(AppModelHistoryTest, ACopyFailureIsShownAndClearedByTheNextCopy) {
    auto model = makeDictatingModel();
    const RecoveryItem item = storedSession(std::nullopt, "kept text");
    // A count of writes to refuse: the first copy uses it up and the second one, of the same item,
    // goes through without a reset.
    pasteboard->failingWrites = 1;
    EXPECT_FALSE(model->copyRecovery(item));
    EXPECT_EQ(model->statusDetail(), englishText("status.copy_failed"));
    EXPECT_TRUE(model->lastCycleFailed());
    EXPECT_TRUE(model->copyRecovery(item));
    // A copy that works puts the idle instruction back, so the failure text does not outlive the
    // failure.
    EXPECT_EQ(model->statusDetail(), model->idleHotKeyInstruction());
    EXPECT_FALSE(model->lastCycleFailed());
}

TEST_F(AppModelHistoryTest, ASessionWithATranscriptIsNeverTranscribedAgain) {
    auto model = makeDictatingModel();
    // Nothing pumps the executor in this test, so the callback has to run before recoverAndCopy
    // returns. The flag starts as false so that a missing call fails the check.
    bool result = false;
    model->recoverAndCopy(storedSession("raw words", std::nullopt, true), [&](bool copied) { result = copied; });
    EXPECT_TRUE(result);
    EXPECT_EQ(routeCalls, 0);
    EXPECT_EQ(pasteboard->content, "raw words");
}

TEST_F(AppModelHistoryTest, NoRecoveryWhileBusy) {
    auto model = makeDictatingModel();
    const RecoveryItem item = storedSession(std::nullopt, std::nullopt, true);
    model->setIsAudioDraining(true);
    // Optional, so that "answered false" differs from "did not answer": an empty optional does not
    // equal false, while a plain bool starting as false would pass without any call.
    std::optional<bool> result;
    model->recoverAndCopy(item, [&](bool copied) { result = copied; });
    EXPECT_EQ(result, false);
    EXPECT_EQ(model->statusDetail(), englishText("status.no_readable_recording"));
    EXPECT_FALSE(model->isRecoveryProcessing());
    // The refusal has to come before the session is marked as being worked on, so the record on
    // disk keeps its phase.
    EXPECT_EQ(readRecord(item.directoryURL).phase, DictationPhase::recoverable);
    EXPECT_EQ(routeCalls, 0);
}

TEST_F(AppModelHistoryTest, ARecoveredTranscriptIsStoredEvenWhenTheClipboardRefusesIt) {
    auto model = makeDictatingModel();
    const RecoveryItem item = storedSession(std::nullopt, std::nullopt, true);
    routeText = "um recovered words";
    pasteboard->failingWrites = 1;
    std::optional<bool> result;
    model->recoverAndCopy(item, [&](bool copied) { result = copied; });
    // The flag is up as soon as the call returns, before the executor has run anything. This is
    // the state in which a second recovery would find the model busy.
    EXPECT_TRUE(model->isRecoveryProcessing());
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    // True although the clipboard refused the text: here the answer means that the transcript was
    // recovered and stored. The refusal shows in the status text and in
    // latestTranscriptWasCopied().
    EXPECT_EQ(result, true);
    EXPECT_EQ(model->statusDetail(), englishText("status.recovered_copy_failed"));
    EXPECT_FALSE(model->latestTranscriptWasCopied());
    EXPECT_FALSE(model->isRecoveryProcessing());
    const SessionMetadata stored = readRecord(item.directoryURL);
    // A recovered session stays recoverable; the stored texts, not the phase, are what mark it as
    // transcribed.
    EXPECT_EQ(stored.phase, DictationPhase::recoverable);
    EXPECT_EQ(stored.rawTranscript, "um recovered words");
    EXPECT_EQ(stored.finalTranscript, "recovered words");
    EXPECT_EQ(routeCalls, 1);
}

TEST_F(AppModelHistoryTest, AFailedRecoveryMarksTheSessionWithTheMessage) {
    auto model = makeDictatingModel();
    const RecoveryItem item = storedSession(std::nullopt, std::nullopt, true);
    // Nothing but blanks comes back from the engine, which counts as a failed transcription and
    // not as an empty transcript.
    routeText = "   ";
    std::optional<bool> result;
    model->recoverAndCopy(item, [&](bool copied) { result = copied; });
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, false);
    const SessionMetadata stored = readRecord(item.directoryURL);
    EXPECT_EQ(stored.phase, DictationPhase::recoverable);
    // An assertion because the next check dereferences the message. The status line must carry the
    // very text the record keeps, set into the "recovery failed" sentence.
    ASSERT_TRUE(stored.errorMessage);
    EXPECT_EQ(model->statusDetail(),
              L10n::string("status.recovery_failed", InterfaceLanguage::english, {*stored.errorMessage}));
}

// A folder without a record whose recording is not the recorder's own file
// (a WAV, or an M4A as phones write) gets a record at launch and is
// transcribed again from that file, which stays as it is.
TEST_F(AppModelHistoryTest, AFolderHoldingOnlyAWavOrM4aRecordingIsRecoveredAndTranscribed) {
    using namespace platform::audio;
    // One tone serves both cases: the WAV case copies it and the M4A case encodes it.
    const fs::path tone = folder / "tone.wav";
    {
        // 16000 frames at 16000 Hz in one channel, which is one second of sound.
        auto buffer = PcmBuffer::make(AudioFormat::standard(16000, 1), 16000);
        const auto samples = platform::testing::sine(440, 16000, 16000);
        std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
        buffer->setFrameLength(16000);
        // The samples are floats in memory and 16-bit integers in the file. The writer is a
        // temporary that ends with this statement, before the cases below read the file.
        AudioFileWriter(tone, {CommonFormat::pcmInt16, 16000, 1}, CommonFormat::pcmFloat32, false).write(*buffer);
    }
    struct Case {
        std::string name;
        // The initializer runs anew for each case that gives just a name, so the two cases get ids
        // of their own.
        platform::foundation::Uuid id = platform::foundation::Uuid::random();
    };
    std::vector<Case> cases{{"audio.wav"}, {"audio.m4a"}};
    for (const Case& c : cases) {
        // With no record written, the folder's name is the one place that holds the session's id.
        // The lookup below relies on the launch taking the id from it.
        const fs::path session = environment.sessionRoot() / c.id.uuidString();
        fs::create_directories(session);
        if (c.name.ends_with(".wav")) {
            fs::copy_file(tone, session / c.name);
        } else {
            platform::audio::testing::encodeMp4(tone, session / c.name, platform::audio::testing::Mp4Codec::aac);
        }
    }

    // Made after the folders are in place, because the launch is what gives them a record.
    auto model = makeDictatingModel();
    routeText = "um recovered words";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path session = environment.sessionRoot() / c.id.uuidString();
        // Looked up again for each case, since transcribing the session before may have changed
        // the list.
        const auto& items = model->recoveryItems();
        const auto item =
            std::find_if(items.begin(), items.end(), [&](const RecoveryItem& i) { return i.id() == c.id; });
        ASSERT_NE(item, items.end());
        EXPECT_EQ(item->metadata.audioFileName, c.name);
        EXPECT_EQ(item->metadata.recoveryDetailCode, RecoveryDetailCode::metadataReconstructed());

        std::optional<bool> result;
        model->recoverAndCopy(*item, [&](bool copied) { result = copied; });
        ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
        EXPECT_EQ(result, true) << model->statusDetail();
        // back() on an empty vector is undefined, so the test stops here if the route was not
        // called.
        ASSERT_FALSE(routedFiles.empty());
        EXPECT_EQ(routedFiles.back(), session / c.name);
        const SessionMetadata stored = readRecord(session);
        EXPECT_EQ(stored.phase, DictationPhase::recoverable);
        EXPECT_EQ(stored.audioFileName, c.name);
        EXPECT_EQ(stored.finalTranscript, "recovered words");
        EXPECT_FALSE(stored.errorMessage);
        EXPECT_TRUE(fs::exists(session / c.name));
        // The recording is used under the name it came with; no copy under the recorder's own name
        // may appear beside it.
        EXPECT_FALSE(fs::exists(session / "audio.caf"));
    }
    EXPECT_EQ(routeCalls, 2);
}

// The application stopped mid-recording and the recorder's file was left by
// power loss with a header that lags behind its audio, or by a streaming
// writer with a size "to the end of the file". After the restart the
// session is in the history, and transcribing it hands the engine every
// frame that was recorded.
TEST_F(AppModelHistoryTest, APartialRecordingWithADamagedHeaderIsTranscribedAfterARestart) {
    const fs::path whole = folder / "whole.caf";
    writeCaf(whole, 0.9, 440);
    std::vector<float> recorded;
    {
        platform::audio::AudioFileReader reader(whole);
        recorded = platform::audio::testing::readChannels(reader).at(0);
    }
    // 0.9 s at 16000 frames a second is 14400 frames. This guards the later comparison, which
    // would prove little against a short or empty reference.
    ASSERT_EQ(recorded.size(), 14400u);
    struct Case {
        const char* name;
        int64_t dataSize;
        platform::foundation::Uuid id = platform::foundation::Uuid::random();
    };
    // The data chunk of a CAF file opens with a four-byte edit count that its size includes, so a
    // size of 4 declares no audio at all. The size -1 is the format's own mark for "unknown, up to
    // the end of the file".
    std::vector<Case> cases{{"lagging header", 4}, {"size to the end of the file", -1}};
    for (const Case& c : cases) {
        // The phase "recording" on disk is the trace of a program that stopped in the middle; the
        // launch has to turn it into a recoverable session.
        SessionMetadata metadata = record(DictationPhase::recording, 700000000, c.id);
        metadata.localeIdentifier = "en-US";
        const fs::path session = putSession(environment.sessionRoot(), metadata);
        fs::copy_file(whole, session / "audio.partial.caf");
        platform::audio::testing::setDataChunkSize(session / "audio.partial.caf", c.dataSize);
    }

    // Declared before the model, whose route writes into it by reference, so that it is destroyed
    // after the model.
    std::map<fs::path, std::vector<float>> heard;
    auto model = makeDictatingModel([&](AppModelEnvironment& made) {
        made.routeTranscription = [&](const fs::path& url, const std::string&, const std::vector<std::string>&,
                                      std::stop_token) {
            // What an engine hears: the file read through.
            platform::audio::AudioFileReader reader(url);
            // The file is read before the lock is taken, so the mutex covers just the map.
            auto samples = platform::audio::testing::readChannels(reader).at(0);
            std::lock_guard lock(routeMutex);
            heard[url] = std::move(samples);
            return TranscriptionResult{"um recovered words", TranscriptionEngine::parakeetV3, std::nullopt,
                                       std::nullopt};
        };
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One case's failure does not end the other.
        [&] {
            const fs::path session = environment.sessionRoot() / c.id.uuidString();
            const auto& items = model->recoveryItems();
            const auto item =
                std::find_if(items.begin(), items.end(), [&](const RecoveryItem& i) { return i.id() == c.id; });
            ASSERT_NE(item, items.end());
            EXPECT_EQ(item->metadata.phase, DictationPhase::recoverable);
            EXPECT_EQ(item->metadata.recoveryDetailCode, RecoveryDetailCode::processingInterrupted());

            std::optional<bool> result;
            model->recoverAndCopy(*item, [&](bool copied) { result = copied; });
            ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
            EXPECT_EQ(result, true) << model->statusDetail();
            EXPECT_EQ(readRecord(session).finalTranscript, "recovered words");
            // By now the recording has left its partial name; the engine was given it as
            // "audio.caf", the key looked up below.
            EXPECT_FALSE(fs::exists(session / "audio.partial.caf"));
            // Taken after the pumping has ended: the route takes the same mutex, and holding it
            // while waiting for the route would block both.
            std::lock_guard lock(routeMutex);
            ASSERT_TRUE(heard.contains(session / "audio.caf"));
            // Sample for sample, not just the count. Exact equality of floats holds because both
            // files carry the same audio and go through the same reader.
            EXPECT_EQ(heard[session / "audio.caf"], recorded);
        }();
    }
}

// A session the launch kept because its recording's data size was never
// set (a writer that died before closing) is transcribed from the history
// with every sample the file holds, not the none its header gives.
TEST_F(AppModelHistoryTest, ARecordingWhoseDataSizeWasNeverSetIsTranscribedWhole) {
    namespace audio = platform::audio::testing;
    // Bytes, not samples: each 16-bit sample takes two of them, hence the halving in the check at
    // the end.
    const std::vector<uint8_t> samples = audio::pcm16ToneBytes(3.0);
    struct Case {
        const char* name;
        bool rf64;
        platform::foundation::Uuid id = platform::foundation::Uuid::random();
    };
    // RF64 is the WAV variant with 64-bit sizes, which it keeps in a chunk of their own, so the
    // missing size has to be noticed in two different places.
    std::vector<Case> cases{{"WAV", false}, {"RF64", true}};
    for (const Case& c : cases) {
        SessionMetadata metadata = record(DictationPhase::recording, 700000000, c.id);
        metadata.localeIdentifier = "en-US";
        metadata.audioFileName = "audio.wav";
        const fs::path session = putSession(environment.sessionRoot(), metadata);
        // All sample bytes are written while the header states 0, so a reader that believes the
        // header hears nothing.
        audio::writeRiffFile(session / "audio.wav", {.rf64 = c.rf64, .sampleBytes = samples, .statedDataBytes = 0});
    }

    std::map<fs::path, int64_t> heardFrames;
    auto model = makeDictatingModel([&](AppModelEnvironment& made) {
        made.routeTranscription = [&](const fs::path& url, const std::string&, const std::vector<std::string>&,
                                      std::stop_token) {
            platform::audio::AudioFileReader reader(url);
            const auto heard = platform::audio::testing::readChannels(reader).at(0);
            std::lock_guard lock(routeMutex);
            heardFrames[url] = static_cast<int64_t>(heard.size());
            return TranscriptionResult{"recovered words", TranscriptionEngine::parakeetV3, std::nullopt,
                                       std::nullopt};
        };
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A lambda so that a failed assertion leaves this case alone and the loop goes on to the
        // next.
        [&] {
            const fs::path session = environment.sessionRoot() / c.id.uuidString();
            const auto& items = model->recoveryItems();
            const auto item =
                std::find_if(items.begin(), items.end(), [&](const RecoveryItem& i) { return i.id() == c.id; });
            ASSERT_NE(item, items.end()) << "the launch deleted it";
            std::optional<bool> result;
            model->recoverAndCopy(*item, [&](bool copied) { result = copied; });
            ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
            EXPECT_EQ(result, true) << model->statusDetail();
            std::lock_guard lock(routeMutex);
            ASSERT_TRUE(heardFrames.contains(session / "audio.wav"));
            EXPECT_EQ(heardFrames[session / "audio.wav"], static_cast<int64_t>(samples.size() / 2));
        }();
    }
}

// A session the launch kept for a recording under a name the store does not
// write (an "audio.flac" its record does not name, a take of its own name)
// is in the history, and transcribing it hands the engine that recording.
TEST_F(AppModelHistoryTest, ARecordingKeptUnderAnotherNameIsTranscribedFromTheHistory) {
    namespace audio = platform::audio::testing;
    struct Case {
        const char* name;
        DictationPhase phase;
        platform::foundation::Uuid id = platform::foundation::Uuid::random();
    };
    // One session was interrupted while recording, the other was already recoverable; neither
    // record names a file. "take two" also has no extension to tell its format by.
    std::vector<Case> cases{{"audio.flac", DictationPhase::recording}, {"take two", DictationPhase::recoverable}};
    for (const Case& c : cases) {
        SessionMetadata metadata = record(c.phase, 700000000, c.id);
        metadata.localeIdentifier = "en-US";
        const fs::path session = putSession(environment.sessionRoot(), metadata);
        // Both files hold FLAC data whatever their name: 48000 samples at 16000 Hz, three seconds,
        // which is the frame count expected at the end.
        audio::writeSoundFile(session / c.name, audio::SoundFileKind::flac, 16000,
                              {platform::testing::sine(440, 16000, 48000, 0.4f)});
    }

    std::map<fs::path, int64_t> heardFrames;
    auto model = makeDictatingModel([&](AppModelEnvironment& made) {
        made.routeTranscription = [&](const fs::path& url, const std::string&, const std::vector<std::string>&,
                                      std::stop_token) {
            platform::audio::AudioFileReader reader(url);
            const auto heard = platform::audio::testing::readChannels(reader).at(0);
            std::lock_guard lock(routeMutex);
            heardFrames[url] = static_cast<int64_t>(heard.size());
            return TranscriptionResult{"recovered words", TranscriptionEngine::parakeetV3, std::nullopt,
                                       std::nullopt};
        };
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        [&] {
            const fs::path session = environment.sessionRoot() / c.id.uuidString();
            const auto& items = model->recoveryItems();
            const auto item =
                std::find_if(items.begin(), items.end(), [&](const RecoveryItem& i) { return i.id() == c.id; });
            ASSERT_NE(item, items.end()) << "the launch deleted it";
            // The record was written without a file name, so the launch must have found the
            // recording in the folder and entered it.
            EXPECT_EQ(item->metadata.audioFileName, c.name);
            std::optional<bool> result;
            model->recoverAndCopy(*item, [&](bool copied) { result = copied; });
            ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
            EXPECT_EQ(result, true) << model->statusDetail();
            EXPECT_EQ(readRecord(session).finalTranscript, "recovered words");
            std::lock_guard lock(routeMutex);
            ASSERT_TRUE(heardFrames.contains(session / c.name));
            EXPECT_EQ(heardFrames[session / c.name], 48000);
        }();
    }
}

// Whatever stands under a session's record name since the list was read (a
// FIFO put there, a link to a device, a folder), copying or transcribing the
// session from the history ends, holds no runaway memory, treats the record
// as the damaged one it is and loses nothing. Run in a child: a read that
// waits for a FIFO's writer never ends.
TEST_F(AppModelHistoryTest, ARecordThatIsNoRegularFileNeitherHoldsUpNorFillsTheHistory) {
    enum class Entry { fifo, zeroes, folder };
    struct Case {
        const char* name;
        Entry entry;
        // A session with its transcript is copied; one without is transcribed.
        bool withTranscript;
    };
    const Case cases[] = {
        {"a FIFO, copied", Entry::fifo, true},
        {"a FIFO, transcribed", Entry::fifo, false},
        {"/dev/zero, copied", Entry::zeroes, true},
        {"/dev/zero, transcribed", Entry::zeroes, false},
        {"a folder, transcribed", Entry::folder, false},
    };
    // Launched before the sessions exist, so the launch does not meet the odd records; they come
    // up first when an action reads them.
    auto model = makeDictatingModel();
    std::vector<RecoveryItem> items;
    std::vector<std::string> recordings;
    for (const Case& c : cases) {
        // All sessions are made with a proper record first, and the bytes of their recordings are
        // kept at the same index for the comparison after the action.
        items.push_back(storedSession(std::nullopt, c.withTranscript ? std::optional<std::string>("kept text")
                                                                     : std::nullopt,
                                      true));
        recordings.push_back(platform::testing::readFile(items.back().directoryURL / "audio.caf"));
    }
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& c = cases[index];
        const RecoveryItem& item = items[index];
        SCOPED_TRACE(c.name);
        const fs::path recordURL = item.directoryURL / "metadata.json";
        // The item in memory keeps its metadata, the transcript included, while the record on disk
        // is replaced. This is what a list read earlier looks like to the model.
        fs::remove(recordURL);
        switch (c.entry) {
        case Entry::fifo:
            ASSERT_EQ(::mkfifo(recordURL.c_str(), 0600), 0);
            break;
        case Entry::zeroes:
            fs::create_symlink("/dev/zero", recordURL);
            break;
        case Entry::folder:
            fs::create_directory(recordURL);
            break;
        }

        // A check that fails in the child would not reach this process, so the result travels as a
        // number: 0 is the wanted outcome, 1 a wrong copy, 2 a transcription that did not fail as
        // it should, 3 too much memory, 4 no limit could be set, 5 no answer from the pumping.
        const auto outcome = platform::testing::runInChildWithin(10s, [&] {
            // Far more than the action needs, far less than reading a device.
            if (!platform::testing::capAddressSpaceGrowth(std::size_t{1} << 30)) return 4;
            // The peak does not fall again, so the later difference is the action's own growth and
            // cannot wrap below zero. The allowance is 256 MiB, well under the 1 GiB by which the
            // address space may grow.
            const std::size_t before = platform::testing::peakResidentBytes();
            std::optional<bool> result;
            model->recoverAndCopy(item, [&](bool copied) { result = copied; });
            // The callback may have run inside the call already; the executor is pumped just when
            // it has not.
            if (!result && !pumpUntil([&] { return result.has_value(); })) return 5;
            if (platform::testing::peakResidentBytes() - before > (std::size_t{256} << 20)) return 3;
            if (c.withTranscript) return *result && pasteboard->content == "kept text" ? 0 : 1;
            // A record that cannot be read is a damaged one: the action
            // fails with its reason and the recording stays for another try.
            return !*result && routeCalls == 0 && model->lastCycleFailed() ? 0 : 2;
        });
        EXPECT_EQ(outcome, 0) << "nothing: the action did not end in time; 3: it held too much memory";
        ASSERT_TRUE(fs::exists(item.directoryURL / "audio.caf"));
        // The child's changes to the model are gone with it, but those to the disk stay, so the
        // recording is compared here, byte for byte.
        EXPECT_EQ(platform::testing::readFile(item.directoryURL / "audio.caf"), recordings[index]);
    }
}

TEST_F(AppModelHistoryTest, TheRunningSessionCannotBeDeletedButOthersCan) {
    auto model = makeDictatingModel();
    const RecoveryItem other = storedSession(std::nullopt, "older");
    toggleAndWait(*model);
    ASSERT_EQ(model->phase(), DictationPhase::recording);
    // Built by hand from the session under way, with its folder named by its id as in the store,
    // so that the model is asked to delete the very session it is recording.
    RecoveryItem running{*model->currentMetadata(),
                         environment.sessionRoot() / model->currentMetadata()->id.uuidString()};
    model->deleteRecovery(running);
    EXPECT_EQ(model->statusDetail(), englishText("status.delete_busy"));
    EXPECT_TRUE(fs::exists(running.directoryURL));

    // The recording still runs here: being busy protects the running session, not its neighbours.
    model->deleteRecovery(other);
    EXPECT_EQ(model->statusDetail(), englishText("status.dictation_deleted"));
    EXPECT_FALSE(fs::exists(other.directoryURL));
    model->deleteAllSessions();
    EXPECT_EQ(model->statusDetail(), englishText("status.delete_all_busy"));
}

TEST_F(AppModelHistoryTest, DeletingAllClearsTheLatestTranscript) {
    auto model = makeDictatingModel();
    const RecoveryItem item = storedSession(std::nullopt, "kept text");
    // Copying makes this text the latest transcript. Without that step the check for an empty one
    // after the deletion would prove nothing.
    model->copyRecovery(item);
    ASSERT_EQ(model->latestTranscript(), "kept text");
    model->deleteAllSessions();
    EXPECT_EQ(model->statusDetail(), englishText("status.all_deleted"));
    EXPECT_EQ(model->latestTranscript(), "");
    EXPECT_FALSE(fs::exists(item.directoryURL));
    // The list must be empty without another launch, or it would offer sessions whose folders are
    // gone.
    EXPECT_TRUE(model->recentItems().empty());
}

TEST_F(AppModelHistoryTest, WhileTheFormerProductIsAroundNothingIsDeleted) {
    auto model = makeDictatingModel();
    const RecoveryItem item = storedSession(std::nullopt, "kept text");
    // Set after the launch, so the model has to ask at the moment of deleting and cannot rely on
    // what it found when it started.
    environment.legacyApplicationIsInstalled = true;
    model->deleteRecovery(item);
    EXPECT_EQ(model->statusDetail(), englishText("status.legacy_remove"));
    // Cleared so that the next check cannot pass on the text the first refusal left behind.
    model->setStatusDetail("");
    model->deleteAllSessions();
    EXPECT_EQ(model->statusDetail(), englishText("status.legacy_remove"));
    // Checked once after both attempts, since either of them would have removed the folder.
    EXPECT_TRUE(fs::exists(item.directoryURL));
}

} // namespace
} // namespace velmora::testing
