/*
 * Checks which worker requests are accepted and how a request travels to the worker as a JSON
 * file. Each test starts from a request that passes the bounds check, then alters it or sends it
 * through a file. The bounds check compares the library's version and digest with the runtime
 * contract and keeps durations and counts within the contract's limits. It does not touch the file
 * system, so the paths in the requests need not exist.
 */
#include "worker-protocol/AutomaticLanguageIDRequest.h"

#include "platform/foundation/JsonReader.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/AutomaticLanguageIDIPCJSON.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"
#include "worker-protocol/tests/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace velmora::ipc {
namespace {

using Contract = AutomaticLanguageIDRuntimeContract;
using platform::foundation::Uuid;
using testsupport::upperCased;

// A request as the application fills it.
AutomaticLanguageIDRequest
applicationRequest(std::string digest = std::string(Contract::whisperFrameworkArtifactSHA256)) {
    // The analysis length of 30 and window length of 10 sit exactly on the contract's limits, so
    // those limits are inclusive. The identifiers are random, which makes two calls give unequal
    // requests; a test that compares must keep the one it sent. The digest is a parameter so that
    // a test can pass another spelling of it.
    return AutomaticLanguageIDRequest(
        1, Uuid::random(), Uuid::random(), ParakeetProcessIdentity{4242, 1700000000, 5, std::nullopt},
        "/home/user/.local/share/velmora/recording.caf", AudioFileIdentity{320044, 1700000123.5, 2049, 77},
        "/opt/velmora/ggml-base.bin", Contract::recommendedModel(), std::string(Contract::whisperCPPVersion),
        std::move(digest), 30, 10, 0.5, 5);
}

TEST(AutomaticLanguageIDRequest, TheApplicationsRequestMatchesTheRuntimeBounds) {
    EXPECT_TRUE(applicationRequest().matchesRuntimeBounds());
}

TEST(AutomaticLanguageIDRequest, EveryBoundIsChecked) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(AutomaticLanguageIDRequest&)> change;
        bool matches;
    };
    // Each case alters what it names and leaves the rest valid. Durations must be above zero,
    // however slightly, as the smallest positive double passes. The voiced minimum runs from 0.5
    // up to the window length, both included: a window of 0.5 still fits the default minimum of
    // 0.5, but 0.4 fails although the minimum was not touched. The model must be well formed but
    // need not be the recommended one, whereas version and digest must match exactly, down to a
    // trailing blank. Candidate counts run from 1 to 8.
    const Case cases[] = {
        {"schema 2", [](auto& r) { r.schemaVersion = 2; }, false},
        {"malformed model", [](auto& r) { r.model.fileName = "models/x.bin"; }, false},
        {"other model, well formed", [](auto& r) { r.model.byteCount = 1; }, true},
        {"other version", [](auto& r) { r.whisperCPPVersion = "1.9.5"; }, false},
        {"version with blank", [](auto& r) { r.whisperCPPVersion = "1.9.4 "; }, false},
        {"other digest", [](auto& r) { r.whisperFrameworkArtifactSHA256 = std::string(64, 'f'); }, false},
        {"analysis 30.000001", [](auto& r) { r.maximumAnalysisSeconds = 30.000001; }, false},
        {"analysis 0", [](auto& r) { r.maximumAnalysisSeconds = 0; }, false},
        {"analysis -1", [](auto& r) { r.maximumAnalysisSeconds = -1; }, false},
        {"analysis infinity", [=](auto& r) { r.maximumAnalysisSeconds = infinity; }, false},
        {"analysis NaN", [=](auto& r) { r.maximumAnalysisSeconds = nan; }, false},
        {"analysis tiny", [](auto& r) { r.maximumAnalysisSeconds = std::numeric_limits<double>::denorm_min(); }, true},
        {"window 10.000001", [](auto& r) { r.maximumWindowSeconds = 10.000001; }, false},
        {"window 0", [](auto& r) { r.maximumWindowSeconds = 0; }, false},
        {"window NaN", [=](auto& r) { r.maximumWindowSeconds = nan; }, false},
        {"window 0.5", [](auto& r) { r.maximumWindowSeconds = 0.5; }, true},
        {"voiced 0.49", [](auto& r) { r.minimumVoicedWindowSeconds = 0.49; }, false},
        {"voiced 10", [](auto& r) { r.minimumVoicedWindowSeconds = 10; }, true},
        {"voiced above window", [](auto& r) { r.minimumVoicedWindowSeconds = 10.5; }, false},
        {"window below 0.5", [](auto& r) { r.maximumWindowSeconds = 0.4; }, false},
        {"voiced NaN", [=](auto& r) { r.minimumVoicedWindowSeconds = nan; }, false},
        {"voiced infinity", [=](auto& r) { r.minimumVoicedWindowSeconds = infinity; }, false},
        {"candidates 0", [](auto& r) { r.topCandidateCount = 0; }, false},
        {"candidates 9", [](auto& r) { r.topCandidateCount = 9; }, false},
        {"candidates 1", [](auto& r) { r.topCandidateCount = 1; }, true},
        {"candidates 8", [](auto& r) { r.topCandidateCount = 8; }, true},
        {"relative paths", [](auto& r) { r.audioPath = "a.caf", r.modelPath = "m.bin"; }, true},
    };
    for (const auto& c : cases) {
        // A fresh request per case keeps the changes from adding up.
        AutomaticLanguageIDRequest request = applicationRequest();
        c.change(request);
        EXPECT_EQ(request.matchesRuntimeBounds(), c.matches) << c.name;
    }
}

TEST(AutomaticLanguageIDRequest, AnUpperCaseDigestMatchesOnlyWhenConstructed) {
    const std::string upper = upperCased(Contract::whisperFrameworkArtifactSHA256);
    // A digest made of digits alone reads the same in both cases. The decoded request would then
    // match, and the last expectation would fail for no reason.
    if (upper == AutomaticLanguageIDRuntimeContract::whisperFrameworkArtifactSHA256) {
        GTEST_SKIP() << "the pinned library digest has no letter to change the case of";
    }
    AutomaticLanguageIDRequest constructed = applicationRequest(upper);
    EXPECT_EQ(constructed.whisperFrameworkArtifactSHA256, Contract::whisperFrameworkArtifactSHA256);
    EXPECT_TRUE(constructed.matchesRuntimeBounds());

    // The upper-case text is put into the parsed document, since building a request with it would
    // lower-case it again. Decoding stores the text as it stands, so the exact comparison in the
    // bounds check fails.
    auto document = platform::foundation::parseJson(ParakeetIPCJSON::encode(constructed));
    (*document.asObject())["whisperFrameworkArtifactSHA256"] = upper;
    auto decoded = platform::foundation::decodeJson<AutomaticLanguageIDRequest>(document);
    EXPECT_EQ(decoded.whisperFrameworkArtifactSHA256, upper);
    EXPECT_FALSE(decoded.matchesRuntimeBounds());
}

TEST(AutomaticLanguageIDRequest, TravelsAsAMessageFile) {
    platform::testing::TemporaryDirectory tmp;
    const auto request = applicationRequest();
    // The session directory does not exist yet, so the write has to create it along with the file.
    const auto file = tmp / ("session-" + request.sessionID.uuidString()) / "request.v1.json";
    AutomaticLanguageIDIPCJSON::writeAtomically(request, file);
    // Equality covers the random identifiers and the fractional modification time 1700000123.5, so
    // neither may lose anything in the text form.
    EXPECT_EQ(AutomaticLanguageIDIPCJSON::read<AutomaticLanguageIDRequest>(file), request);

    const auto document = platform::foundation::parseJson(ParakeetIPCJSON::encode(request));
    std::vector<std::string> names;
    for (const auto& [key, value] : *document.asObject()) names.push_back(key);
    // The full list of names fails on a renamed or added key, which a round trip through the same
    // code would not notice.
    EXPECT_EQ(names,
              (std::vector<std::string>{"audioIdentity", "audioPath", "maximumAnalysisSeconds", "maximumWindowSeconds",
                                        "minimumVoicedWindowSeconds", "model", "modelPath", "parentIdentity",
                                        "requestID", "schemaVersion", "sessionID", "topCandidateCount",
                                        "whisperCPPVersion", "whisperFrameworkArtifactSHA256"}));
}

} // namespace
} // namespace velmora::ipc
