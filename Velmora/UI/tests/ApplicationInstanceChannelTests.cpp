#include "UiTestSession.h"
#include "Velmora/App/ApplicationInstanceChannel.h"
#include "Velmora/App/MainThreadExecutor.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/InotifyControl.h"
#include "platform/testing/TestFiles.h"
#include "platform/testing/ThreadWaits.h"

#include <QEventLoop>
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
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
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

// The abstract name under which a socket of `socketPath` listens, as any
// user of the machine finds it in the kernel's list of sockets; empty when
// none does.
std::string abstractNameOf(const fs::path& socketPath) {
    std::istringstream sockets(platform::testing::readFile("/proc/net/unix"));
    for (std::string line; std::getline(sockets, line);) {
        const auto at = line.find(" @");
        if (at == std::string::npos || line.compare(line.size() - socketPath.string().size(),
                                                    socketPath.string().size(), socketPath.string()) != 0) {
            continue;
        }
        return line.substr(at + 2);
    }
    return {};
}

sockaddr_un abstractAddress(const std::string& name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 1));
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// What the instance answers `request` on a connection under `name` ("" for
// a line closed without answer).
std::string answerUnderAbstractName(const std::string& name, const std::string& request) {
    Descriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    socklen_t length = 0;
    const sockaddr_un address = abstractAddress(name, length);
    if (::connect(connection.fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) return "(refused)";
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
}

// All the descriptors the system lets this test have.
void raiseTheDescriptorLimit() {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

} // namespace

// Printed by name in a failure.
void PrintTo(InstanceHandOver handOver, std::ostream* out) {
    constexpr const char* names[] = {"presented", "servesAnotherDisplay", "earlierVersion",
                                     "quitting",  "notListening",         "unreachable"};
    *out << names[static_cast<int>(handOver)];
}

void PrintTo(const ApplicationBuildIdentity& identity, std::ostream* out) {
    *out << identity.text();
}

namespace {

// What the instance says of itself at the end of every answer.
const ApplicationBuildIdentity instanceBuild{"1.2.3", "0a1b2c3d4e5f"};
const std::string itSays = "\tversion=1.2.3\tbuild=0a1b2c3d4e5f\n";
// The launches' own, another build.
const ApplicationBuildIdentity launchBuild{"1.2.4", "ffeeddccbbaa"};

// What a launch from another thread is answered, the event loop running
// meanwhile.
InstanceAnswer launchTo(const fs::path& socket, const std::string& display) {
    auto launch = std::async(std::launch::async, [socket, display] {
        return ApplicationInstanceChannel::handOver(socket, display, launchBuild);
    });
    EXPECT_TRUE(testing::waitUntil([&] { return launch.wait_for(0s) == std::future_status::ready; }, 60s));
    return launch.get();
}

// Whether the main thread, in its event loop with nothing to do, waits for
// an event without a deadline, as an idle program's does, rather than
// waking by itself (a timer that polls).
bool mainThreadIdlesWithoutDeadline(std::string& failure) {
    QEventLoop loop;
    const pid_t mainThread = ::gettid();
    auto check = std::async(std::launch::async, [&] {
        const bool idle = platform::testing::eventuallyAllWaitWithoutDeadline({mainThread}, 10s, &failure);
        // Through the queue of ours, which orders what the loop then reads
        // after what this thread wrote.
        postToQtMainThread([&loop] { loop.quit(); });
        return idle;
    });
    loop.exec();
    return check.get();
}

// Versions compare part by part as numbers, whatever their lengths, and a
// build's text names it.
TEST(ApplicationBuildIdentityTest, VersionsCompareByTheirNumberedParts) {
    struct Case {
        const char* version;
        const char* other;
        int order;
    };
    const Case cases[] = {
        {"0.1.0", "0.1.0", 0}, {"0.1.0", "0.2.0", -1}, {"0.10.0", "0.9.0", 1}, {"1.2", "1.2.0", 0},
        {"1.2.1", "1.2", 1},   {"2", "10", -1},        {"01.2", "1.2", 0},     {"1.2.0", "1.2.beta", -1},
        {"99.0", "0.1.0", 1},  {"", "0.0.1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " beside " + c.other);
        EXPECT_EQ(ApplicationBuildIdentity::compareVersions(c.version, c.other), c.order);
        EXPECT_EQ(ApplicationBuildIdentity::compareVersions(c.other, c.version), -c.order);
    }
    EXPECT_EQ((ApplicationBuildIdentity{"0.1.0", "3c5c6c437c9e"}.text()), "0.1.0 (build 3c5c6c437c9e)");
    EXPECT_EQ((ApplicationBuildIdentity{"0.1.0", ""}.text()), "0.1.0");
    // The program under test has a build id, as every build of the linker's
    // has.
    EXPECT_EQ(ApplicationBuildIdentity::thisProgram().build.size(), 12u);
}

// A running instance's channel on a socket in a private folder of the
// test's own, on this process's event loop; launches come from threads of
// the test, as they come from other processes.
class ApplicationInstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::UiTestSession::shared();
        ::chmod(folder.path().c_str(), 0700);
        ASSERT_TRUE(channel.listen(socket, instanceBuild, handlers()));
    }

    ApplicationInstanceChannel::Handlers handlers() {
        ApplicationInstanceChannel::Handlers made;
        made.present = [this](const std::string& display, const std::optional<ApplicationBuildIdentity>& launch) {
            if (!display.empty() && display != ownDisplay) return false;
            requests.push_back(display);
            launches.push_back(launch);
            return true;
        };
        made.quit = [this] { ++quits; };
        return made;
    }

    // What a launch on `display` is answered, the event loop running
    // meanwhile.
    InstanceAnswer launchOn(const std::string& display) { return launchTo(socket, display); }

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
    // The displays the instance presented its dashboard for, and the
    // builds the launches said they were.
    std::vector<std::string> requests;
    std::vector<std::optional<ApplicationBuildIdentity>> launches;
    int quits = 0;
};

TEST_F(ApplicationInstanceChannelTest, AnswersEachRequestForItsDisplayAndSaysWhichBuildItIs) {
    struct Case {
        const char* request;
        const char* answer;
        // The display the instance was asked to present on; none when the
        // request made it present nothing.
        std::optional<std::string> presentedFor;
        // The build the launch said it was.
        std::optional<ApplicationBuildIdentity> launch;
        bool quits;
    };
    const Case cases[] = {
        // The earliest versions' launch, which names no display.
        {"present\n", "presented", "", std::nullopt, false},
        // An earlier version's launch, which does not say its build.
        {"present\tdisplay=x11::5\n", "presented", "x11::5", std::nullopt, false},
        {"present\tdisplay=x11::6\n", "another-display", std::nullopt, std::nullopt, false},
        {"present\tdisplay=x11::5\tversion=0.9\tbuild=abc\n", "presented", "x11::5",
         ApplicationBuildIdentity{"0.9", "abc"}, false},
        // Fields of later versions are passed over.
        {"present\tdisplay=x11::5\tfocus=1\n", "presented", "x11::5", std::nullopt, false},
        {"present\tsomething\n", "presented", "", std::nullopt, false},
        // A launch of another build that the user chose instead.
        {"quit\tversion=2.0\tbuild=abc\n", "quitting", std::nullopt, std::nullopt, true},
        {"hello\n", "", std::nullopt, std::nullopt, false},
        {"presentx\n", "", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        requests.clear();
        launches.clear();
        quits = 0;
        EXPECT_EQ(answerTo(c.request), *c.answer ? c.answer + itSays : std::string());
        if (c.presentedFor) {
            EXPECT_EQ(requests, std::vector<std::string>{*c.presentedFor});
            EXPECT_EQ(launches, std::vector<std::optional<ApplicationBuildIdentity>>{c.launch});
        } else {
            EXPECT_EQ(requests, std::vector<std::string>{});
        }
        testing::processEventsFor(50);
        EXPECT_EQ(quits, c.quits ? 1 : 0);
    }
    const struct {
        const char* display;
        InstanceHandOver handOver;
    } launchesOn[] = {
        {"x11::5", InstanceHandOver::presented},
        {"", InstanceHandOver::presented},
        {"x11::6", InstanceHandOver::servesAnotherDisplay},
    };
    for (const auto& launch : launchesOn) {
        SCOPED_TRACE(launch.display);
        launches.clear();
        const InstanceAnswer answer = launchOn(launch.display);
        EXPECT_EQ(answer.handOver, launch.handOver);
        EXPECT_EQ(answer.running, instanceBuild) << "the instance did not say which build it is";
        if (launch.handOver == InstanceHandOver::presented) {
            EXPECT_EQ(launches, std::vector<std::optional<ApplicationBuildIdentity>>{launchBuild});
        }
    }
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
                 if (!turnedAway.get()) continue;
                 // Those kept were closed at the end of the try: the user
                 // launches once the instance has let go of them, as a line
                 // it does not know is no longer turned away as busy.
                 const bool room = testing::waitUntil([&] { return answerTo("hello\n").empty(); }, 60s);
                 EXPECT_TRUE(room) << "the instance never let go of the connections it kept";
                 return room;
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
        EXPECT_EQ(launchOn(ownDisplay).handOver, InstanceHandOver::presented);
        EXPECT_EQ(launchOn(ownDisplay).handOver, InstanceHandOver::presented);
        EXPECT_EQ(requests, (std::vector<std::string>{ownDisplay, ownDisplay}));
    }
}

// An instance that quits takes no hand-over: a launch meanwhile finds
// nobody to answer under either name (and waits for the history instead);
// one that stays after all listens again.
TEST_F(ApplicationInstanceChannelTest, AQuittingInstanceTakesNoHandOver) {
    Descriptor accepted = connectTo(socket);
    ASSERT_GE(accepted.fd, 0);
    testing::processEventsFor(200);
    channel.stopListening();
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_EQ(launchOn(ownDisplay).handOver, InstanceHandOver::notListening);
    EXPECT_EQ(abstractNameOf(socket), "") << "the abstract name stays while the quit goes on";
    // A request that came just before the quit gets no answer.
    ::send(accepted.fd, "present\n", 8, MSG_NOSIGNAL);
    EXPECT_TRUE(testing::waitUntil([&] { return closedByTheInstance(accepted.fd); }, 30s));
    // Nothing makes the socket again while the quit goes on.
    testing::processEventsFor(2500);
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_EQ(requests, std::vector<std::string>{});

    ASSERT_TRUE(channel.listen(socket, instanceBuild, handlers()));
    EXPECT_EQ(launchOn(ownDisplay).handOver, InstanceHandOver::presented);
}

// Anyone of the machine may connect under an abstract name, or listen under
// it first: the instance hears nothing another user sends there, and a
// launch believes nothing another user answers there.
TEST_F(ApplicationInstanceChannelTest, AnotherUserIsNeitherHeardNorBelievedUnderTheAbstractName) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
    const std::string name = abstractNameOf(socket);
    ASSERT_FALSE(name.empty()) << "the instance listens under no abstract name";
    for (const char* request : {"present\n", "quit\n"}) {
        SCOPED_TRACE(request);
        auto other = std::async(std::launch::async, [&] {
            return platform::testing::runAsUnprivilegedUser(
                [&] { return answerUnderAbstractName(name, request).empty() ? 0 : 1; });
        });
        ASSERT_TRUE(testing::waitUntil([&] { return other.wait_for(0s) == std::future_status::ready; }, 60s));
        EXPECT_EQ(other.get(), 0) << "the instance answered another user";
    }
    testing::processEventsFor(100);
    EXPECT_EQ(requests, std::vector<std::string>{});
    EXPECT_EQ(quits, 0);
    auto own = std::async(std::launch::async, [&] { return answerUnderAbstractName(name, "present\n"); });
    ASSERT_TRUE(testing::waitUntil([&] { return own.wait_for(0s) == std::future_status::ready; }, 60s));
    EXPECT_EQ(own.get(), "presented" + itSays) << "the user's own is not heard";

    // Another user listens first under the abstract name of a socket that
    // has no file, and answers as an instance would.
    platform::testing::TemporaryDirectory elsewhere;
    const fs::path unclaimed = elsewhere / "instance.socket";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    auto squatter = std::async(std::launch::async, [&] {
        return platform::testing::runAsUnprivilegedUser([&] {
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t length = 0;
            const sockaddr_un address = abstractAddress("velmora-instance:" + unclaimed.string(), length);
            if (::bind(server, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(server, 4) != 0) {
                return 1;
            }
            [[maybe_unused]] const auto said = ::write(ready[1], "r", 1);
            pollfd entry{server, POLLIN, 0};
            if (::poll(&entry, 1, 30000) <= 0) return 2;
            const int connection = ::accept(server, nullptr, nullptr);
            const std::string answer = "presented\tversion=9.0\tbuild=abc\n";
            ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(connection);
            return 0;
        });
    });
    char byte = 0;
    pollfd entry{ready[0], POLLIN, 0};
    ASSERT_GT(::poll(&entry, 1, 30000), 0) << "the other user's program never listened";
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(launchTo(unclaimed, ownDisplay).handOver, InstanceHandOver::notListening)
        << "the launch took another user's answer";
    ASSERT_TRUE(testing::waitUntil([&] { return squatter.wait_for(0s) == std::future_status::ready; }, 60s));
    squatter.get();
    ::close(ready[0]);
    ::close(ready[1]);
}

// Where the system gives no watch of the socket's folder (every inotify
// instance or watch of the user taken), the idle instance still sleeps
// until something happens, and a socket file removed meanwhile costs no
// launch its hand-over: the launch reaches the instance under the socket's
// abstract name, and the instance makes its file again.
TEST(ApplicationInstanceChannelWatchTest, TheChannelOutlivesAWatchTheSystemCannotGive) {
    testing::UiTestSession::shared();
    struct Case {
        const char* name;
        std::function<void()> refuse;
    };
    const Case cases[] = {
        {"no inotify instance left", [] { platform::testing::InotifyControl::refuseInstances(EMFILE); }},
        {"no inotify watch left", [] { platform::testing::InotifyControl::refuseWatches(ENOSPC); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::ScopedInotifyControl control;
        c.refuse();
        platform::testing::TemporaryDirectory folder;
        ::chmod(folder.path().c_str(), 0700);
        const fs::path socket = folder / "instance.socket";
        int presented = 0;
        ApplicationInstanceChannel channel;
        ApplicationInstanceChannel::Handlers handlers;
        handlers.present = [&](const std::string&, const std::optional<ApplicationBuildIdentity>&) {
            ++presented;
            return true;
        };
        ASSERT_TRUE(channel.listen(socket, instanceBuild, handlers));
        testing::processEventsFor(100);
        std::string failure;
        EXPECT_TRUE(mainThreadIdlesWithoutDeadline(failure)) << "the idle instance wakes by itself: " << failure;

        fs::remove(socket);
        testing::processEventsFor(100);
        EXPECT_EQ(launchTo(socket, "").handOver, InstanceHandOver::presented);
        struct stat status {};
        EXPECT_TRUE(
            testing::waitUntil([&] { return ::lstat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode); }, 60s))
            << "the socket file was never made again";
        EXPECT_EQ(launchTo(socket, "").handOver, InstanceHandOver::presented);
        EXPECT_EQ(presented, 2);
    }
}

// Instances of earlier versions and of other builds: the earliest read one
// bare request, present their dashboard and close the line without an
// answer, and a launch that names its display (asked twice, as a line
// dropped on a crowded machine is closed too) learns that an earlier
// version runs; later ones answer without saying their build; this version
// and later ones say it. One that takes the connection and never answers
// (hung, or still starting) has not presented anything.
TEST(ApplicationInstanceChannelPeerTest, ALaunchLearnsWhichVersionRunsFromEveryEarlierProtocol) {
    testing::UiTestSession::shared();
    struct Case {
        const char* name;
        // What the peer writes back to a line before it closes the line;
        // nothing for a peer that never reads.
        std::optional<QByteArray> answer;
        InstanceAnswer expected;
        // How many lines it read.
        std::size_t linesRead;
    };
    const Case cases[] = {
        {"the earliest versions", QByteArray(), {InstanceHandOver::earlierVersion}, 3},
        {"earlier versions, which answer without their build",
         QByteArray("presented\n"),
         {InstanceHandOver::presented},
         1},
        {"a later version",
         QByteArray("presented\tversion=9.0\tbuild=abc\tmood=fine\n"),
         {InstanceHandOver::presented, ApplicationBuildIdentity{"9.0", "abc"}},
         1},
        {"an instance that never answers", std::nullopt, {InstanceHandOver::unreachable}, 0},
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
                if (!c.answer) continue;
                QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
                QObject::connect(connection, &QLocalSocket::readyRead, [&lines, &c, connection] {
                    if (!connection->canReadLine()) return;
                    lines.push_back(connection->readLine(4096));
                    connection->write(*c.answer);
                    connection->disconnectFromServer();
                });
            }
        });
        const InstanceAnswer answer = launchTo(socket, "x11::5");
        EXPECT_EQ(answer.handOver, c.expected.handOver);
        EXPECT_EQ(answer.running, c.expected.running);
        ASSERT_EQ(lines.size(), c.linesRead);
        if (!lines.empty()) {
            EXPECT_EQ(lines.front(), "present\tdisplay=x11::5\tversion=1.2.4\tbuild=ffeeddccbbaa\n");
            EXPECT_EQ(lines.back(), lines.size() == 1 ? lines.front() : QByteArray("present\n"));
            for (std::size_t index = 1; index + 1 < lines.size(); ++index) EXPECT_EQ(lines[index], lines.front());
        }
    }
}

} // namespace
} // namespace velmora
