#include "AppModelDictationTestSupport.h"

#include "Velmora/Sessions/SessionStore.h"
#include "platform/foundation/FileContents.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

class AppModelHistoryTest : public AppModelDictationTest {
protected:
    // A recoverable session in the history, as the list would show it.
    RecoveryItem storedSession(std::optional<std::string> raw, std::optional<std::string> final,
                               bool withAudio = false) {
        SessionMetadata metadata = record(DictationPhase::recoverable);
        metadata.localeIdentifier = "en-US";
        metadata.rawTranscript = raw;
        metadata.finalTranscript = final;
        if (withAudio) metadata.audioFileName = "audio.caf";
        const fs::path folder = putSession(environment.sessionRoot(), metadata);
        if (withAudio) fs::copy_file(recordingOf(2.0), folder / "audio.caf");
        return RecoveryItem{metadata, folder};
    }
};

TEST_F(AppModelHistoryTest, ARawOnlySessionIsCleanedOnceAndThenCopiedAsStored) {
    auto model = makeDictatingModel();
    const RecoveryItem item = storedSession("um hello there", std::nullopt);
    EXPECT_TRUE(model->copyRecovery(item));
    EXPECT_EQ(pasteboard->content, "hello there");
    EXPECT_EQ(platform::foundation::readFileContents(item.directoryURL / "transcript-final.txt"), "hello there");
    EXPECT_EQ(readRecord(item.directoryURL).finalTranscript, "hello there");

    // A snippet added since would change a new clean-up; the stored text is
    // copied as it is.
    model->setTextSnippets({{"hello", "goodbye"}});
    EXPECT_TRUE(model->copyRecovery(item));
    EXPECT_EQ(pasteboard->content, "hello there");
    EXPECT_EQ(model->latestTranscript(), "hello there");
}

TEST_F(AppModelHistoryTest, RawTextThatCleansToNothingIsCopiedRaw) {
    auto model = makeDictatingModel();
    EXPECT_TRUE(model->copyRecovery(storedSession("um", std::nullopt)));
    EXPECT_EQ(pasteboard->content, "um");
    EXPECT_FALSE(model->copyRecovery(storedSession(std::nullopt, std::nullopt)));
    EXPECT_EQ(model->statusDetail(), englishText("status.no_transcript"));
}

TEST_F(AppModelHistoryTest, ACopyFailureIsShownAndClearedByTheNextCopy) {
    auto model = makeDictatingModel();
    const RecoveryItem item = storedSession(std::nullopt, "kept text");
    pasteboard->failingWrites = 1;
    EXPECT_FALSE(model->copyRecovery(item));
    EXPECT_EQ(model->statusDetail(), englishText("status.copy_failed"));
    EXPECT_TRUE(model->lastCycleFailed());
    EXPECT_TRUE(model->copyRecovery(item));
    EXPECT_EQ(model->statusDetail(), model->idleHotKeyInstruction());
    EXPECT_FALSE(model->lastCycleFailed());
}

TEST_F(AppModelHistoryTest, ASessionWithATranscriptIsNeverTranscribedAgain) {
    auto model = makeDictatingModel();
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
    std::optional<bool> result;
    model->recoverAndCopy(item, [&](bool copied) { result = copied; });
    EXPECT_EQ(result, false);
    EXPECT_EQ(model->statusDetail(), englishText("status.no_readable_recording"));
    EXPECT_FALSE(model->isRecoveryProcessing());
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
    EXPECT_TRUE(model->isRecoveryProcessing());
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, true);
    EXPECT_EQ(model->statusDetail(), englishText("status.recovered_copy_failed"));
    EXPECT_FALSE(model->latestTranscriptWasCopied());
    EXPECT_FALSE(model->isRecoveryProcessing());
    const SessionMetadata stored = readRecord(item.directoryURL);
    EXPECT_EQ(stored.phase, DictationPhase::recoverable);
    EXPECT_EQ(stored.rawTranscript, "um recovered words");
    EXPECT_EQ(stored.finalTranscript, "recovered words");
    EXPECT_EQ(routeCalls, 1);
}

TEST_F(AppModelHistoryTest, AFailedRecoveryMarksTheSessionWithTheMessage) {
    auto model = makeDictatingModel();
    const RecoveryItem item = storedSession(std::nullopt, std::nullopt, true);
    routeText = "   ";
    std::optional<bool> result;
    model->recoverAndCopy(item, [&](bool copied) { result = copied; });
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, false);
    const SessionMetadata stored = readRecord(item.directoryURL);
    EXPECT_EQ(stored.phase, DictationPhase::recoverable);
    ASSERT_TRUE(stored.errorMessage);
    EXPECT_EQ(model->statusDetail(),
              L10n::string("status.recovery_failed", InterfaceLanguage::english, {*stored.errorMessage}));
}

TEST_F(AppModelHistoryTest, TheRunningSessionCannotBeDeletedButOthersCan) {
    auto model = makeDictatingModel();
    const RecoveryItem other = storedSession(std::nullopt, "older");
    toggleAndWait(*model);
    ASSERT_EQ(model->phase(), DictationPhase::recording);
    RecoveryItem running{*model->currentMetadata(),
                         environment.sessionRoot() / model->currentMetadata()->id.uuidString()};
    model->deleteRecovery(running);
    EXPECT_EQ(model->statusDetail(), englishText("status.delete_busy"));
    EXPECT_TRUE(fs::exists(running.directoryURL));

    model->deleteRecovery(other);
    EXPECT_EQ(model->statusDetail(), englishText("status.dictation_deleted"));
    EXPECT_FALSE(fs::exists(other.directoryURL));
    model->deleteAllSessions();
    EXPECT_EQ(model->statusDetail(), englishText("status.delete_all_busy"));
}

TEST_F(AppModelHistoryTest, DeletingAllClearsTheLatestTranscript) {
    auto model = makeDictatingModel();
    const RecoveryItem item = storedSession(std::nullopt, "kept text");
    model->copyRecovery(item);
    ASSERT_EQ(model->latestTranscript(), "kept text");
    model->deleteAllSessions();
    EXPECT_EQ(model->statusDetail(), englishText("status.all_deleted"));
    EXPECT_EQ(model->latestTranscript(), "");
    EXPECT_FALSE(fs::exists(item.directoryURL));
    EXPECT_TRUE(model->recentItems().empty());
}

TEST_F(AppModelHistoryTest, WhileTheFormerProductIsAroundNothingIsDeleted) {
    auto model = makeDictatingModel();
    const RecoveryItem item = storedSession(std::nullopt, "kept text");
    environment.legacyApplicationIsInstalled = true;
    model->deleteRecovery(item);
    EXPECT_EQ(model->statusDetail(), englishText("status.legacy_remove"));
    model->setStatusDetail("");
    model->deleteAllSessions();
    EXPECT_EQ(model->statusDetail(), englishText("status.legacy_remove"));
    EXPECT_TRUE(fs::exists(item.directoryURL));
}

} // namespace
} // namespace velmora::testing
