#include "worker-protocol/ParakeetProcessIdentity.h"

#include "worker-protocol/ParakeetIPCJSON.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace velmora::ipc {
namespace {

TEST(ParakeetProcessIdentity, OwnProcessIsCurrentAndStable) {
    auto identity = ParakeetProcessIdentity::capture(::getpid());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->processID, ::getpid());
    EXPECT_LT(identity->startTimeMicroseconds, 1'000'000u);
    EXPECT_TRUE(identity->isCurrent());
    EXPECT_EQ(ParakeetProcessIdentity::capture(::getpid()), identity);

    ParakeetProcessIdentity otherStart = *identity;
    otherStart.startTimeMicroseconds += 1;
    EXPECT_FALSE(otherStart.isCurrent());
    ParakeetProcessIdentity otherSeconds = *identity;
    otherSeconds.startTimeSeconds += 1;
    EXPECT_FALSE(otherSeconds.isCurrent());
}

TEST(ParakeetProcessIdentity, AnEndedChildIsNoLongerCurrent) {
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte;
        (void)!::read(gate[0], &byte, 1);
        ::_exit(0);
    }
    auto identity = ParakeetProcessIdentity::capture(child);
    ASSERT_TRUE(identity);
    EXPECT_TRUE(identity->isCurrent());

    ASSERT_EQ(::write(gate[1], "x", 1), 1);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(identity->isCurrent()) << "a child that has ended but is not yet reaped";

    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(identity->isCurrent());
    EXPECT_FALSE(ParakeetProcessIdentity::capture(child)) << "a free process id";
    ::close(gate[0]);
    ::close(gate[1]);
}

TEST(ParakeetProcessIdentity, TravelsAsJson) {
    ParakeetProcessIdentity identity{1234, 18446744073709551615u, 999999};
    const std::string text = ParakeetIPCJSON::encode(identity);
    EXPECT_EQ(text, R"({"processID":1234,"startTimeMicroseconds":999999,"startTimeSeconds":18446744073709551615})");
    EXPECT_EQ(platform::foundation::decodeJson<ParakeetProcessIdentity>(platform::foundation::encodeJson(identity)),
              identity);
    EXPECT_THROW(
        platform::foundation::decodeJson<ParakeetProcessIdentity>(
            platform::foundation::JsonValue(platform::foundation::JsonValue::Object{
                {"processID", std::int64_t{2147483648}}, {"startTimeMicroseconds", 0}, {"startTimeSeconds", 0}})),
        platform::foundation::JsonDecodingError);
}

} // namespace
} // namespace velmora::ipc
