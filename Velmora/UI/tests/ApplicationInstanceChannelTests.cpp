#include "UiTestSession.h"
#include "Velmora/App/ApplicationInstanceChannel.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A descriptor of the test's own, closed when it goes.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A connection to `socket` as any program of the user can make one, or -1.
Descriptor connectTo(const fs::path& socket) {
    Descriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(connection.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Descriptor(-1);
    return connection;
}

// Whether the other side has closed `connection` (whatever it wrote
// before is read and dropped).
bool closedByTheInstance(int connection) {
    pollfd entry{connection, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0) return false;
    char buffer[256];
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN);
}

// All the descriptors the system lets this test have.
void raiseTheDescriptorLimit() {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

// A running instance's channel on a socket in a private folder of the
// test's own, on this process's event loop; launches come from threads of
// the test, as they come from other processes.
class ApplicationInstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::UiTestSession::shared();
        ::chmod(folder.path().c_str(), 0700);
        ASSERT_TRUE(channel.listen(socket, [this](const std::string& display) {
            if (!display.empty() && display != ownDisplay) return false;
            requests.push_back(display);
            return true;
        }));
    }

    // What a launch on `display` is answered, the event loop running
    // meanwhile.
    InstanceHandOver launchOn(const std::string& display) {
        auto launch = std::async(std::launch::async,
                                 [this, display] { return ApplicationInstanceChannel::handOver(socket, display); });
        EXPECT_TRUE(testing::waitUntil([&] { return launch.wait_for(0s) == std::future_status::ready; }, 60s));
        return launch.get();
    }

    // What the instance answers to `request`, sent as it stands on a
    // connection of the test's own ("" for a line closed without answer).
    std::string answerTo(const std::string& request) {
        auto ask = std::async(std::launch::async, [this, request] {
            Descriptor connection = connectTo(socket);
            if (connection.fd < 0) return std::string("(refused)");
            ::send(connection.fd, request.data(), request.size(), MSG_NOSIGNAL);
            std::string answer;
            char buffer[256];
            pollfd entry{connection.fd, POLLIN, 0};
            while (::poll(&entry, 1, 30000) > 0) {
                const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                answer.append(buffer, static_cast<std::size_t>(got));
            }
            return answer;
        });
        EXPECT_TRUE(testing::waitUntil([&] { return ask.wait_for(0s) == std::future_status::ready; }, 60s));
        return ask.get();
    }

    platform::testing::TemporaryDirectory folder;
    const fs::path socket = folder / "instance.socket";
    const std::string ownDisplay = "x11::5";
    ApplicationInstanceChannel channel;
    // The displays the instance presented its dashboard for.
    std::vector<std::string> requests;
};

TEST_F(ApplicationInstanceChannelTest, AnswersEachRequestForItsDisplay) {
    struct Case {
        const char* request;
        const char* answer;
        // The display the instance was asked to present on; none when the
        // request made it present nothing.
        std::optional<std::string> presentedFor;
    };
    const Case cases[] = {
        // An earlier version's launch, which names no display.
        {"present\n", "presented\n", ""},
        {"present\tdisplay=x11::5\n", "presented\n", "x11::5"},
        {"present\tdisplay=x11::6\n", "another-display\n", std::nullopt},
        // Fields of later versions are passed over.
        {"present\tdisplay=x11::5\tfocus=1\n", "presented\n", "x11::5"},
        {"present\tsomething\n", "presented\n", ""},
        {"hello\n", "", std::nullopt},
        {"presentx\n", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        requests.clear();
        EXPECT_EQ(answerTo(c.request), c.answer);
        if (c.presentedFor) {
            EXPECT_EQ(requests, std::vector<std::string>{*c.presentedFor});
        } else {
            EXPECT_EQ(requests, std::vector<std::string>{});
        }
    }
    EXPECT_EQ(launchOn("x11::5"), InstanceHandOver::presented);
    EXPECT_EQ(launchOn(""), InstanceHandOver::presented);
    EXPECT_EQ(launchOn("x11::6"), InstanceHandOver::servesAnotherDisplay);
}

// Whatever another program of the user does to the socket, the running
// instance keeps few descriptors and little memory for it, and a launch
// after it still hands over.
TEST_F(ApplicationInstanceChannelTest, NoProgramOfTheUserCanBreakTheHandOver) {
    raiseTheDescriptorLimit();
    struct Case {
        const char* name;
        // Does what the program does, the event loop running, and
        // answers whether the instance coped as it should.
        std::function<bool()> misuse;
    };
    const Case cases[] = {
        {"a thousand idle connections",
         [&] {
             // Made by another program: the instance accepts them as they
             // come.
             std::vector<Descriptor> idle;
             auto connecting = std::async(std::launch::async, [&] {
                 for (int count = 0; count < 1000; ++count) {
                     idle.push_back(connectTo(socket));
                     if (idle.back().fd < 0) return count;
                 }
                 return 1000;
             });
             EXPECT_TRUE(
                 testing::waitUntil([&] { return connecting.wait_for(0s) == std::future_status::ready; }, 120s));
             const int made = connecting.get();
             if (made < 1000) {
                 ADD_FAILURE() << "connection " << made << " was refused";
                 return false;
             }
             // It keeps a few for a short while and closes the rest at
             // once; none stays open.
             std::size_t open = idle.size();
             const bool allClosed = testing::waitUntil(
                 [&] {
                     open = 0;
                     for (const Descriptor& connection : idle) {
                         if (!closedByTheInstance(connection.fd)) ++open;
                     }
                     return open == 0;
                 },
                 60s);
             EXPECT_TRUE(allClosed) << open << " connections stay open";
             return allClosed;
         }},
        {"more connections at once than the instance keeps",
         [&] {
             // One beyond those it keeps is turned away at once, not held
             // until theirs end. A slow machine may let the kept ones
             // reach their deadline first, so the user tries a few times.
             for (int attempt = 0; attempt < 5; ++attempt) {
                 auto turnedAway = std::async(std::launch::async, [&] {
                     std::vector<Descriptor> kept;
                     for (int count = 0; count < ApplicationInstanceChannelConstants::maximumConnections; ++count) {
                         kept.push_back(connectTo(socket));
                     }
                     Descriptor beyond = connectTo(socket);
                     std::string answer;
                     char buffer[64];
                     pollfd entry{beyond.fd, POLLIN, 0};
                     while (::poll(&entry, 1, 30000) > 0) {
                         const ssize_t got = ::recv(beyond.fd, buffer, sizeof buffer, 0);
                         if (got <= 0) break;
                         answer.append(buffer, static_cast<std::size_t>(got));
                     }
                     return answer == "busy\n";
                 });
                 EXPECT_TRUE(
                     testing::waitUntil([&] { return turnedAway.wait_for(0s) == std::future_status::ready; }, 60s));
                 if (turnedAway.get()) return true;
             }
             ADD_FAILURE() << "a connection beyond those kept was never turned away";
             return false;
         }},
        {"a request of 1 GiB without a line feed, streamed",
         [&] {
             // Sends until the instance drops the line, and never more
             // than the gigabyte.
             std::atomic<std::uint64_t> sent = 0;
             auto stream = std::async(std::launch::async, [&] {
                 Descriptor connection = connectTo(socket);
                 if (connection.fd < 0) return -1;
                 const std::string chunk(64 * 1024, 'x');
                 const std::uint64_t gigabyte = std::uint64_t{1} << 30;
                 while (sent < gigabyte) {
                     const ssize_t written = ::send(connection.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                     if (written < 0) return errno;
                     sent += static_cast<std::uint64_t>(written);
                 }
                 return 0;
             });
             EXPECT_TRUE(testing::waitUntil([&] { return stream.wait_for(0s) == std::future_status::ready; }, 300s));
             const int error = stream.get();
             EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << "the stream ended with " << error;
             // What the socket buffers held beside the few kilobytes read.
             EXPECT_LT(sent.load(), std::uint64_t{16} << 20) << sent.load() << " bytes were taken";
             return error == EPIPE || error == ECONNRESET;
         }},
        {"a slow launch that never finishes its line",
         [&] {
             Descriptor slow = connectTo(socket);
             ::send(slow.fd, "pres", 4, MSG_NOSIGNAL);
             const bool closed = testing::waitUntil([&] { return closedByTheInstance(slow.fd); }, 60s);
             EXPECT_TRUE(closed) << "the instance waits for the slow launch for ever";
             return closed;
         }},
        {"a socket file removed",
         [&] {
             fs::remove(socket);
             struct stat status {};
             const bool back = testing::waitUntil(
                 [&] { return ::lstat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode); }, 60s);
             EXPECT_TRUE(back) << "the socket was never made again";
             return back;
         }},
        {"descriptors used up as a launch connects",
         [&] {
             Descriptor waiting(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
             rlimit limit{};
             ::getrlimit(RLIMIT_NOFILE, &limit);
             const rlimit saved = limit;
             // Not one descriptor more for this process: the accept fails.
             int highest = 0;
             for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
                 highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
             }
             limit.rlim_cur = static_cast<rlim_t>(highest + 1);
             ::setrlimit(RLIMIT_NOFILE, &limit);
             std::vector<Descriptor> taken;
             while (true) {
                 const int fd = ::dup(0);
                 if (fd < 0) break;
                 taken.emplace_back(fd);
             }
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
             ::connect(waiting.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
             const bool lost = testing::waitUntil([&] { return !channel.isListening(); }, 10s);
             taken.clear();
             ::setrlimit(RLIMIT_NOFILE, &saved);
             // The toolkit closes its socket when the accept fails; the
             // channel makes it again once descriptors are there.
             if (!lost) std::cerr << "(the accept did not fail here)\n";
             const bool back = testing::waitUntil([&] { return channel.isListening() && fs::exists(socket); }, 60s);
             EXPECT_TRUE(back) << "the channel never listened again";
             return back;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::cerr << "[ CASE     ] " << c.name << '\n';
        requests.clear();
        if (!c.misuse()) continue;
        // The first launch afterwards hands over, and so does the next.
        EXPECT_EQ(launchOn(ownDisplay), InstanceHandOver::presented);
        EXPECT_EQ(launchOn(ownDisplay), InstanceHandOver::presented);
        EXPECT_EQ(requests, (std::vector<std::string>{ownDisplay, ownDisplay}));
    }
}

// An instance that quits takes no hand-over: a launch meanwhile finds
// nobody to answer (and waits for the history instead); one that stays
// after all listens again.
TEST_F(ApplicationInstanceChannelTest, AQuittingInstanceTakesNoHandOver) {
    Descriptor accepted = connectTo(socket);
    ASSERT_GE(accepted.fd, 0);
    testing::processEventsFor(200);
    channel.stopListening();
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_EQ(launchOn(ownDisplay), InstanceHandOver::notListening);
    // A request that came just before the quit gets no answer.
    ::send(accepted.fd, "present\n", 8, MSG_NOSIGNAL);
    EXPECT_TRUE(testing::waitUntil([&] { return closedByTheInstance(accepted.fd); }, 30s));
    // Nothing makes the socket again while the quit goes on.
    testing::processEventsFor(2500);
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_EQ(requests, std::vector<std::string>{});

    ASSERT_TRUE(channel.listen(socket, [this](const std::string& display) {
        requests.push_back(display);
        return true;
    }));
    EXPECT_EQ(launchOn(ownDisplay), InstanceHandOver::presented);
}

// Instances that answer no line: one of an earlier version reads one bare
// request, presents its dashboard and closes the line, and a launch that
// names its display learns that an earlier version runs (the launch says
// so, and how to switch); one that takes the connection and never answers
// (hung, or still starting) has not presented anything.
TEST(ApplicationInstanceChannelPeerTest, ALaunchTellsAnEarlierVersionFromAnInstanceThatDoesNotAnswer) {
    testing::UiTestSession::shared();
    struct Case {
        const char* name;
        bool readsAndCloses;
        InstanceHandOver answer;
        std::vector<QByteArray> linesRead;
    };
    const Case cases[] = {
        {"an earlier version", true, InstanceHandOver::earlierVersion, {"present\tdisplay=x11::5\n", "present\n"}},
        {"an instance that never answers", false, InstanceHandOver::unreachable, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryDirectory folder;
        const fs::path socket = folder / "instance.socket";
        QLocalServer peer;
        ASSERT_TRUE(peer.listen(QString::fromStdString(socket.string())));
        std::vector<QByteArray> lines;
        QObject::connect(&peer, &QLocalServer::newConnection, [&] {
            while (QLocalSocket* connection = peer.nextPendingConnection()) {
                if (!c.readsAndCloses) continue;
                QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
                QObject::connect(connection, &QLocalSocket::readyRead, [&lines, connection] {
                    if (!connection->canReadLine()) return;
                    lines.push_back(connection->readLine(64));
                    connection->disconnectFromServer();
                });
            }
        });
        auto launch =
            std::async(std::launch::async, [&] { return ApplicationInstanceChannel::handOver(socket, "x11::5"); });
        ASSERT_TRUE(testing::waitUntil([&] { return launch.wait_for(0s) == std::future_status::ready; }, 60s));
        EXPECT_EQ(launch.get(), c.answer);
        EXPECT_EQ(lines, c.linesRead);
    }
}

} // namespace
} // namespace velmora
