#include "SessionTestSupport.h"

#include "Velmora/Sessions/testing/DeliveredSessionHistory.h"

#include <set>

namespace velmora::testing {
namespace {

class DeliveredSessionHistoryTest : public SessionHomeTest, public ::testing::WithParamInterface<std::size_t> {};

fs::perms permissionsOf(const fs::path& path) {
    return fs::symlink_status(path).permissions();
}

// The generated history is what the program would find: the store lists
// every session, newest first, as delivered with its transcript, and its
// retention keeps them all; folders and files are private as the store
// makes them.
TEST_P(DeliveredSessionHistoryTest, TheStoreListsEverySessionNewestFirstAndRetentionKeepsThem) {
    const std::size_t count = GetParam();
    const Date now = Date::now();
    const auto history = DeliveredSessionHistory::write(ownRoot(), count, now);
    ASSERT_EQ(history.sessions().size(), count);

    SessionStore store(ownRoot(), std::nullopt);
    store.prune(now);
    const auto items = store.allSessionItems();
    ASSERT_EQ(items.size(), count);
    std::set<std::string> transcripts;
    for (std::size_t index = 0; index < count; ++index) {
        const auto& item = items[index];
        const auto& written = history.sessions()[index];
        SCOPED_TRACE(index);
        EXPECT_EQ(item.metadata.id, written.id);
        EXPECT_EQ(item.metadata.phase, DictationPhase::delivered);
        EXPECT_EQ(item.metadata.finalTranscript, written.finalTranscript);
        EXPECT_EQ(platform::testing::readFile(item.directoryURL / "transcript-final.txt"), written.finalTranscript);
        EXPECT_EQ(item.metadata.updatedAt, written.updatedAt);
        EXPECT_LE(written.updatedAt.timeIntervalSinceReferenceDate, now.timeIntervalSinceReferenceDate - 60);
        EXPECT_GE(written.updatedAt.timeIntervalSinceReferenceDate,
                  now.timeIntervalSinceReferenceDate - DeliveredSessionHistory::spanSeconds);
        EXPECT_EQ(permissionsOf(item.directoryURL), fs::perms::owner_all);
        for (const char* name : {"metadata.json", "transcript-raw.txt", "transcript-final.txt"})
            EXPECT_EQ(permissionsOf(item.directoryURL / name), fs::perms::owner_read | fs::perms::owner_write) << name;
        transcripts.insert(written.finalTranscript);
    }
    EXPECT_EQ(transcripts.size(), count);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DeliveredSessionHistoryTest, ::testing::Values(0, 1, 50));

// Every session of the largest history a benchmark writes reads as its own.
TEST(DeliveredSessionTranscriptTest, TranscriptsDifferAsFarAsPromised) {
    std::set<std::string> transcripts;
    for (std::size_t index = 0; index < DeliveredSessionHistory::distinctTranscripts; ++index)
        transcripts.insert(DeliveredSessionHistory::transcript(index));
    EXPECT_EQ(transcripts.size(), DeliveredSessionHistory::distinctTranscripts);
}

} // namespace
} // namespace velmora::testing
