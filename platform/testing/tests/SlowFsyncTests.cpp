#include "platform/testing/SlowFsync.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {
namespace {

struct ProbeLine {
    int result = -2;
    int error = -1;
    double seconds = -1;
};

// The probe's line for `arguments`, started with the slowed drive's
// variables (and its trace in `trace`, where one is named); the result
// stays -2 when it printed none.
ProbeLine probe(double delay, const std::string& arguments, const std::filesystem::path& trace = {}) {
    std::string command = "env";
    for (const std::string& variable : slowFsyncEnvironment(delay, trace)) command += " '" + variable + "'";
    command += std::string(" '") + SLOW_FSYNC_PROBE + "' " + arguments;
    ProbeLine line;
    FILE* output = ::popen(command.c_str(), "r");
    if (!output) return line;
    if (std::fscanf(output, "%d %d %lf", &line.result, &line.error, &line.seconds) != 3) line.result = -2;
    ::pclose(output);
    return line;
}

struct CallCase {
    const char* call;
    // Whether the call waits for written data to reach the drive.
    bool waits;
    int error;
    // Whether the call names no file, so that its trace line is its name.
    bool namesNoFile = false;
};

void PrintTo(const CallCase& c, std::ostream* out) {
    *out << c.call;
}

class SlowFsyncTest : public ::testing::TestWithParam<CallCase> {
protected:
    TemporaryDirectory folder;
};

// A call that waits for the drive returns what the C library's call gave,
// no earlier than the delay, and leaves the file it flushed in the trace;
// one that does not wait, or fails, returns at once, which a delay longer
// than any drive's flush would show, and leaves nothing there.
TEST_P(SlowFsyncTest, OnlyWhatWaitsForTheDriveIsSlowedAndTraced) {
    const CallCase& c = GetParam();
    const double delay = c.waits ? 0.3 : 60;
    const auto file = folder / "file";
    const auto trace = folder / "trace";
    const ProbeLine line = probe(delay, std::string(c.call) + " '" + file.string() + "'", trace);
    ASSERT_NE(line.result, -2) << "the probe printed nothing";
    EXPECT_EQ(line.result, c.error == 0 ? 0 : -1);
    EXPECT_EQ(line.error, c.error);
    if (c.waits) {
        EXPECT_GE(line.seconds, delay);
        const std::string flushed = c.namesNoFile ? c.call : std::filesystem::canonical(file).string();
        EXPECT_EQ(readFlushedFiles(trace), std::vector<std::string>{flushed});
    } else {
        EXPECT_LT(line.seconds, delay);
        EXPECT_EQ(readFlushedFiles(trace), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, SlowFsyncTest,
                         ::testing::Values(CallCase{"fsync", true, 0}, CallCase{"fdatasync", true, 0},
                                           CallCase{"syncfs", true, 0}, CallCase{"sync_file_range", true, 0},
                                           CallCase{"msync", true, 0, true},
                                           CallCase{"sync_file_range-write-only", false, 0},
                                           CallCase{"msync-async", false, 0}, CallCase{"fsync-closed", false, EBADF}),
                         [](const ::testing::TestParamInfo<CallCase>& info) {
                             std::string name = info.param.call;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// The programs a slowed program starts (an application's workers) meet the
// same drive.
TEST(SlowFsyncChildTest, AProgramsChildrenMeetTheSameDrive) {
    TemporaryDirectory folder;
    const ProbeLine line = probe(0.3, "--child fsync '" + (folder / "file").string() + "'");
    ASSERT_NE(line.result, -2) << "the child printed nothing";
    EXPECT_EQ(line.result, 0);
    EXPECT_GE(line.seconds, 0.3);
}

// A drive that stops answering: what it stops answering below the stalled
// folder (writes to its files, or reads and opens as well) waits for as
// long as the gate exists, and goes on, whole, once it is gone; calls
// elsewhere, and those the drive still answers, never wait.
TEST(StalledWritesTest, WhatTheDriveStopsAnsweringBelowTheFolderWaitsWhileTheGateExists) {
    struct Case {
        const char* name;
        bool readsStall;
    };
    const Case cases[] = {{"writes only", false}, {"reads and writes", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const auto stalled = folder / "stalled";
        const auto other = folder / "other";
        const auto gate = folder / "gate";
        std::filesystem::create_directories(stalled);
        std::filesystem::create_directories(other);
        {
            std::ofstream(stalled / "before") << "written before\n";
            std::ofstream touch(gate);
        }

        std::string command = "env";
        for (const std::string& variable : slowFsyncEnvironment(0)) command += " '" + variable + "'";
        const auto canonical = std::filesystem::canonical(stalled);
        for (const std::string& variable :
             c.readsStall ? stalledAccessEnvironment(canonical, gate) : stalledWritesEnvironment(canonical, gate))
            command += " '" + variable + "'";
        // A read first, then a write, each said done outside the folder.
        command += " sh -c 'cat \"$1/before\" > \"$0/read\"; echo read > \"$0/marker\"; echo waited > \"$1/file\"; "
                   "echo after > \"$0/done\"' '" +
                   other.string() + "' '" + canonical.string() + "' | cat";
        std::thread writer([&] { EXPECT_EQ(std::system(command.c_str()), 0); });
        const auto contents = [](const std::filesystem::path& path) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        };
        const auto waitFor = [&](const std::filesystem::path& path) {
            for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return std::filesystem::exists(path);
        };
        if (c.readsStall) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(contents(other / "read"), "") << "a read below the stalled folder went on past the gate";
            EXPECT_FALSE(std::filesystem::exists(other / "marker"));
        } else {
            EXPECT_TRUE(waitFor(other / "marker")) << "a read the drive answers waited";
            EXPECT_EQ(contents(other / "read"), "written before\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(contents(stalled / "file"), "") << "a write below the stalled folder went on past the gate";
        }
        EXPECT_FALSE(std::filesystem::exists(other / "done"));
        std::filesystem::remove(gate);
        EXPECT_TRUE(waitFor(other / "done")) << "the calls never went on once the gate was gone";
        writer.join();
        EXPECT_EQ(contents(other / "read"), "written before\n");
        EXPECT_EQ(contents(stalled / "file"), "waited\n");
    }
}

} // namespace
} // namespace platform::testing
