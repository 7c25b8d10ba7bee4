/*
 * Checks that a process identity, made of a process id, a start time and an optional boot id,
 * matches the one running process it was taken from. The tests capture a live process, either this
 * one or a forked child, then alter a field, rebuild the record from JSON or end the process, and
 * ask again. They work against the real kernel, so the child has to be started, ended and reaped
 * in exactly this order. The last test pins the JSON text and the range of the process id.
 */
#include "worker-protocol/ParakeetProcessIdentity.h"

#include "platform/foundation/JsonReader.h"
#include "worker-protocol/ParakeetIPCJSON.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace velmora::ipc {
namespace {

TEST(ParakeetProcessIdentity, OwnProcessIsCurrentAndStable) {
    auto identity = ParakeetProcessIdentity::capture(::getpid());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->processID, ::getpid());
    // The microseconds are the remainder below one full second; whole seconds are held in
    // startTimeSeconds.
    EXPECT_LT(identity->startTimeMicroseconds, 1'000'000u);
    EXPECT_TRUE(identity->isCurrent());
    EXPECT_EQ(ParakeetProcessIdentity::capture(::getpid()), identity);

    // One unit off in either part of the start time is enough to make it another process, even
    // though the process id still belongs to a running one.
    ParakeetProcessIdentity otherStart = *identity;
    otherStart.startTimeMicroseconds += 1;
    EXPECT_FALSE(otherStart.isCurrent());
    ParakeetProcessIdentity otherSeconds = *identity;
    otherSeconds.startTimeSeconds += 1;
    EXPECT_FALSE(otherSeconds.isCurrent());
}

// Gives an empty text when the file cannot be opened, which the boot test takes as its reason to
// skip.
std::string kernelBootIDText() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string text;
    std::getline(file, text);
    return text;
}

// The start time counts from boot, so the same process id can start at the
// same time again after the machine restarts: the boot tells them apart.
// Records of earlier builds, which name no boot, are still read and judged
// by their start time.
TEST(ParakeetProcessIdentity, AnIdentityFromAnotherBootIsNeverCurrent) {
    const auto own = ParakeetProcessIdentity::capture(::getpid());
    ASSERT_TRUE(own);
    const std::string bootText = kernelBootIDText();
    if (bootText.empty()) GTEST_SKIP() << "the kernel tells no boot id";
    ASSERT_TRUE(own->bootID);
    EXPECT_EQ(own->bootID, platform::foundation::Uuid::parse(bootText));

    // The JSON is put together by hand so that bootID can be left out or hold text that is no
    // UUID, which encoding a real identity could not produce.
    const auto stored = [&](std::optional<std::string> boot) {
        std::string json = R"({"processID":)" + std::to_string(own->processID) + R"(,"startTimeMicroseconds":)" +
                           std::to_string(own->startTimeMicroseconds) + R"(,"startTimeSeconds":)" +
                           std::to_string(own->startTimeSeconds);
        if (boot) json += R"(,"bootID":")" + *boot + "\"";
        return platform::foundation::decodeJson<ParakeetProcessIdentity>(platform::foundation::parseJson(json + "}"));
    };
    EXPECT_FALSE(stored("0F6B5A2C-3E4D-4C1B-9A8F-7E6D5C4B3A29").isCurrent()) << "an earlier boot";
    EXPECT_TRUE(stored(bootText).isCurrent()) << "this boot, as the kernel writes it";
    const auto earlierBuild = stored(std::nullopt);
    EXPECT_EQ(earlierBuild.bootID, std::nullopt);
    EXPECT_TRUE(earlierBuild.isCurrent());
    // Equality judges as isCurrent() does: a record that names no boot is
    // the process it names, one from another boot is not.
    EXPECT_EQ(earlierBuild, *own);
    // Compared in both directions, since the missing boot id may stand on either side of the
    // operator.
    EXPECT_EQ(*own, earlierBuild);
    EXPECT_EQ(stored(bootText), *own);
    EXPECT_NE(stored("0F6B5A2C-3E4D-4C1B-9A8F-7E6D5C4B3A29"), *own);
    ParakeetProcessIdentity otherStart = earlierBuild;
    otherStart.startTimeMicroseconds += 1;
    EXPECT_NE(otherStart, *own);
    // A boot id that is present but unreadable is an error; it is not treated like an absent one.
    EXPECT_THROW(stored("not-a-boot"), platform::foundation::JsonDecodingError);
}

TEST(ParakeetProcessIdentity, AnEndedChildIsNoLongerCurrent) {
    // The child blocks reading this pipe, so it is certain to be alive while its identity is
    // captured.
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
    // WNOWAIT waits for the end of the child but leaves it unreaped, so its process id stays taken
    // for the next check.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(identity->isCurrent()) << "a child that has ended but is not yet reaped";

    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(identity->isCurrent());
    EXPECT_FALSE(ParakeetProcessIdentity::capture(child)) << "a free process id";
    ::close(gate[0]);
    ::close(gate[1]);
}

TEST(ParakeetProcessIdentity, TravelsAsJson) {
    // The seconds are 2^64 - 1, the largest unsigned 64-bit value, and have to appear digit for
    // digit.
    ParakeetProcessIdentity identity{1234, 18446744073709551615u, 999999, std::nullopt};
    EXPECT_EQ(ParakeetIPCJSON::encode(identity),
              R"({"processID":1234,"startTimeMicroseconds":999999,"startTimeSeconds":18446744073709551615})");
    identity.bootID = platform::foundation::Uuid::parse("0f6b5a2c-3e4d-4c1b-9a8f-7e6d5c4b3a29");
    EXPECT_EQ(ParakeetIPCJSON::encode(identity),
              R"({"bootID":"0F6B5A2C-3E4D-4C1B-9A8F-7E6D5C4B3A29","processID":1234,)"
              R"("startTimeMicroseconds":999999,"startTimeSeconds":18446744073709551615})");
    EXPECT_EQ(platform::foundation::decodeJson<ParakeetProcessIdentity>(platform::foundation::encodeJson(identity)),
              identity);
    // 2147483648 is one above the largest signed 32-bit number, so it must be refused and not wrap
    // to a negative id.
    EXPECT_THROW(
        platform::foundation::decodeJson<ParakeetProcessIdentity>(
            platform::foundation::JsonValue(platform::foundation::JsonValue::Object{
                {"processID", std::int64_t{2147483648}}, {"startTimeMicroseconds", 0}, {"startTimeSeconds", 0}})),
        platform::foundation::JsonDecodingError);
}

} // namespace
} // namespace velmora::ipc
