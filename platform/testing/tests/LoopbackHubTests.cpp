#include "platform/testing/ChildProcess.h"
#include "platform/testing/LoopbackHub.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform::testing {
namespace {

TEST(UnusedLoopbackPort, NamesAPortWhereAConnectionIsRefused) {
    const int port = unusedLoopbackPort();
    ASSERT_GT(port, 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    EXPECT_EQ(connected, -1);
    EXPECT_EQ(error, ECONNREFUSED);
}

// Without a socket there is no port to name, and 0, which a caller would
// take for one, must not come back.
TEST(UnusedLoopbackPort, ThrowsWhenNoSocketCanBeHad) {
    constexpr int threw = 0, returned = 1, otherError = 2, noLimit = 3;
    const auto outcomeOf = [](const std::system_error& error) {
        return error.code().value() == EMFILE ? threw : otherError;
    };
    const int outcome = runInChild([&] {
        // A sanitized build's type checker looks up a type it has not met
        // through a pipe, and with no descriptor left takes the caught error
        // for a broken object: it meets the type here, while it can.
        (void)outcomeOf(std::system_error(EMFILE, std::generic_category()));
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return noLimit;
        try {
            (void)unusedLoopbackPort();
            return returned;
        } catch (const std::system_error& error) {
            return outcomeOf(error);
        }
    });
    EXPECT_EQ(outcome, threw) << "1: it returned a port; 2: another error; 3: no limit";
}

} // namespace
} // namespace platform::testing
