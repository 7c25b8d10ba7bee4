/*
 * Tests the progress records a worker sends while it sets up a model. A record is first judged by
 * itself, then as a successor of the previous one, so that a receiver can drop reports that are
 * inconsistent, go backwards or come from another worker or session. The remaining tests cover the
 * fraction for display, which copes with records that fail those checks, and the JSON form, whose
 * decoder leaves consistency to them.
 */
#include "worker-protocol/ParakeetModelSetupProgress.h"

#include "platform/foundation/JsonReader.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/tests/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmora::ipc {
namespace {

using platform::foundation::Uuid;
using Phase = ParakeetModelSetupPhase;
using testsupport::instanceID;
using testsupport::sessionID;

// Schema, session and instance are the same in every record made here, so two of them differ only
// in phase and byte counts until a test changes more.
ParakeetModelSetupProgress progress(Phase phase, std::int64_t completed, std::int64_t total) {
    return {1, sessionID, instanceID, phase, completed, total};
}

TEST(ParakeetModelSetupProgress, StructuralValidity) {
    struct Case {
        const char* what;
        ParakeetModelSetupProgress record;
        bool valid;
    };
    auto schema2 = progress(Phase::downloading, 0, 100);
    schema2.schemaVersion = 2;
    // The total must be positive and the completed bytes must lie between 0 and the total. After
    // downloading, both must be equal: verifying 100 of 100 is valid, preparing 99 of 100 is not.
    const std::vector<Case> cases = {
        {"0 of 0", progress(Phase::downloading, 0, 0), false},
        {"negative total", progress(Phase::downloading, 0, -1), false},
        {"schema 2", schema2, false},
        {"downloading 0 of 100", progress(Phase::downloading, 0, 100), true},
        {"downloading 10 of 100", progress(Phase::downloading, 10, 100), true},
        {"verifying 10 of 100", progress(Phase::verifying, 10, 100), false},
        {"preparing 99 of 100", progress(Phase::preparing, 99, 100), false},
        {"verifying 100 of 100", progress(Phase::verifying, 100, 100), true},
        {"preparing 100 of 100", progress(Phase::preparing, 100, 100), true},
        {"120 of 100", progress(Phase::downloading, 120, 100), false},
        {"negative completed", progress(Phase::downloading, -1, 100), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.record.isStructurallyValid(), c.valid) << c.what;
        // Without a previous record there is nothing to compare, so the answer must equal the
        // structural check.
        EXPECT_EQ(c.record.isValidSuccessor(std::nullopt), c.valid) << c.what << ", with no previous record";
    }
}

TEST(ParakeetModelSetupProgress, SuccessorsNeverGoBack) {
    // 60 of 100 would be accepted after 50 of 100, as the row "more bytes" shows. Only the changed
    // identifier can cause the refusal, here and for the other session.
    auto otherInstance = progress(Phase::downloading, 60, 100);
    otherInstance.workerInstanceID = Uuid::random();
    auto otherSession = progress(Phase::downloading, 60, 100);
    otherSession.sessionID = Uuid::random();
    struct Case {
        const char* what;
        ParakeetModelSetupProgress previous, next;
        bool accepted;
    };
    const auto downloading50 = progress(Phase::downloading, 50, 100);
    // Phase and bytes may stay equal or grow, so a repeated record is accepted and verifying may
    // be skipped. The total is fixed once reported. An invalid previous record blocks even a valid
    // next one.
    const std::vector<Case> cases = {
        {"fewer bytes", downloading50, progress(Phase::downloading, 40, 100), false},
        {"on to verifying", downloading50, progress(Phase::verifying, 100, 100), true},
        {"another total", downloading50, progress(Phase::downloading, 60, 200), false},
        {"more bytes", downloading50, progress(Phase::downloading, 60, 100), true},
        {"the same record again", downloading50, downloading50, true},
        {"phase goes back", progress(Phase::preparing, 100, 100), progress(Phase::verifying, 100, 100), false},
        {"straight to preparing", downloading50, progress(Phase::preparing, 100, 100), true},
        {"another worker instance", downloading50, otherInstance, false},
        {"another session", downloading50, otherSession, false},
        {"after an invalid record", progress(Phase::verifying, 10, 100), progress(Phase::verifying, 100, 100), false},
        {"an invalid record", downloading50, progress(Phase::downloading, 120, 100), false},
    };
    // Called on the newer record with the older one as argument; swapping them would reverse the
    // meaning.
    for (const auto& c : cases) EXPECT_EQ(c.next.isValidSuccessor(c.previous), c.accepted) << c.what;
}

// A total of zero or less gives 0 and avoids the division. Otherwise the quotient is held between
// 0 and 1: 120 of 100 gives 1.0 and -5 of 100 gives 0.0.
TEST(ParakeetModelSetupProgress, FractionCompleted) {
    EXPECT_EQ(progress(Phase::downloading, 50, 100).fractionCompleted(), 0.5);
    EXPECT_EQ(progress(Phase::downloading, 0, 0).fractionCompleted(), 0.0);
    EXPECT_EQ(progress(Phase::downloading, 5, -10).fractionCompleted(), 0.0);
    EXPECT_EQ(progress(Phase::downloading, 120, 100).fractionCompleted(), 1.0);
    EXPECT_EQ(progress(Phase::downloading, -5, 100).fractionCompleted(), 0.0);
    EXPECT_EQ(progress(Phase::preparing, 100, 100).fractionCompleted(), 1.0);
}

TEST(ParakeetModelSetupProgress, TravelsAsAMessageFile) {
    // Nine billion does not fit in 32 bits, so a narrower integer on the way would change the text
    // or the value read back.
    const auto record = progress(Phase::verifying, 9000000000, 9000000000);
    const std::string text = ParakeetIPCJSON::encode(record);
    // Keys come out sorted, and the identifiers are written with capital letters.
    EXPECT_EQ(text, R"({"completedBytes":9000000000,"phase":"verifying","schemaVersion":1,)"
                    R"("sessionID":"11111111-2222-4333-8444-555555555555","totalBytes":9000000000,)"
                    R"("workerInstanceID":"66666666-7777-4888-9999-AAAAAAAAAAAA"})");
    EXPECT_EQ(platform::foundation::decodeJson<ParakeetModelSetupProgress>(platform::foundation::parseJson(text)),
              record);
    // Decoding checks types only; consistency is the predicates' business.
    const auto inconsistent = platform::foundation::decodeJson<
        ParakeetModelSetupProgress>(platform::foundation::parseJson(
        R"({"completedBytes":-5,"phase":"preparing","schemaVersion":7,"sessionID":"11111111-2222-4333-8444-555555555555",)"
        R"("totalBytes":0,"workerInstanceID":"66666666-7777-4888-9999-aaaaaaaaaaaa"})"));
    // Schema 7, a total of 0 and -5 completed bytes all decode, as do identifiers in small
    // letters; the refusal comes only from this check.
    EXPECT_FALSE(inconsistent.isStructurallyValid());
    // The phase is a closed set, so an unknown name already fails in decoding, unlike the
    // inconsistent numbers above.
    EXPECT_THROW(platform::foundation::decodeJson<ParakeetModelSetupProgress>(platform::foundation::parseJson(
                     R"({"completedBytes":1,"phase":"installing","schemaVersion":1,)"
                     R"("sessionID":"11111111-2222-4333-8444-555555555555","totalBytes":2,)"
                     R"("workerInstanceID":"66666666-7777-4888-9999-AAAAAAAAAAAA"})")),
                 platform::foundation::JsonDecodingError);
}

} // namespace
} // namespace velmora::ipc
