// The thread policy of programs that run models: what a parent sets for its
// child, and a real program that starts as the Parakeet worker does, once
// with the parent's environment and once started by hand.
#include "platform/coreml/ThreadPolicy.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/SystemLibraries.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::coreml {
namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;

ThreadPolicy::Variable reading(const Environment& environment) {
    return [environment](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(std::string(name));
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };
}

TEST(ThreadPolicyTest, ChangesOnlyWhatTheEnvironmentLacks) {
    const std::string openMp = "/lib/openblas-openmp";
    struct Case {
        const char* name;
        Environment environment;
        std::string folder;
        Environment expected;
    };
    const Case cases[] = {
        {"nothing set, no OpenMP build", {}, "", {{"GOMP_SPINCOUNT", "30000"}}},
        {"nothing set", {}, openMp, {{"GOMP_SPINCOUNT", "30000"}, {"LD_LIBRARY_PATH", openMp}}},
        {"a wait policy of the user's", {{"OMP_WAIT_POLICY", "PASSIVE"}}, "", {}},
        {"a spin of the user's", {{"GOMP_SPINCOUNT", "1000"}}, "", {}},
        {"a library path goes after the OpenMP build",
         {{"GOMP_SPINCOUNT", "30000"}, {"LD_LIBRARY_PATH", "/opt/a:/opt/b"}},
         openMp,
         {{"LD_LIBRARY_PATH", openMp + ":/opt/a:/opt/b"}}},
        {"an empty library path",
         {{"LD_LIBRARY_PATH", ""}},
         openMp,
         {{"GOMP_SPINCOUNT", "30000"}, {"LD_LIBRARY_PATH", openMp}}},
        {"already first", {{"GOMP_SPINCOUNT", "30000"}, {"LD_LIBRARY_PATH", openMp + ":/opt/a"}}, openMp, {}},
        {"a longer name is another folder",
         {{"GOMP_SPINCOUNT", "30000"}, {"LD_LIBRARY_PATH", openMp + "-old"}},
         openMp,
         {{"LD_LIBRARY_PATH", openMp + ":" + openMp + "-old"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThreadPolicy::environmentChanges(reading(c.environment), c.folder), c.expected) << c.name;
}

// Programs that run models load the OpenMP build of OpenBLAS in place of the
// pthreads build when the system has both, side by side.
TEST(ThreadPolicyTest, TheOpenMpBuildOfBlasIsFoundBesideThePthreadsOne) {
    const platform::testing::TemporaryDirectory folder;
    const auto lib = folder.path() / "lib";
    fs::create_directories(lib / "openblas-pthread");
    std::ofstream(lib / "openblas-pthread" / "libopenblas.so.0") << "x";
    const std::string loaded = (lib / "openblas-pthread" / "libopenblas.so.0").string();
    EXPECT_EQ(openMpBlasFolderFor(loaded), "");
    fs::create_directories(lib / "openblas-openmp");
    std::ofstream(lib / "openblas-openmp" / "libopenblas.so.0") << "x";
    EXPECT_EQ(openMpBlasFolderFor(loaded), (lib / "openblas-openmp").string());
    EXPECT_EQ(openMpBlasFolderFor((lib / "openblas-openmp" / "libopenblas.so.0").string()), "");
    EXPECT_EQ(openMpBlasFolderFor((lib / "libopenblas.so.0").string()), "");
}

// The BLAS a new program would load is the first "libblas.so.3" on its
// library path, followed through its links as the loader does.
TEST(ThreadPolicyTest, TheFirstBlasOnTheLibraryPathDecides) {
    const platform::testing::TemporaryDirectory scratch;
    const fs::path root = fs::canonical(scratch.path());
    for (const char* build : {"openblas-pthread", "openblas-openmp", "reference"}) {
        fs::create_directories(root / "lib" / build);
        std::ofstream(root / "lib" / build / "libblas.so.3") << "x";
    }
    fs::create_directories(root / "alternative");
    fs::create_symlink(root / "lib" / "openblas-pthread" / "libblas.so.3", root / "alternative" / "libblas.so.3");
    fs::create_directories(root / "empty");
    const std::string openMp = (root / "lib" / "openblas-openmp").string();
    const std::string alternative = (root / "alternative").string();
    const std::string reference = (root / "lib" / "reference").string();
    const std::string empty = (root / "empty").string();

    struct Case {
        std::string libraryPath;
        std::string expected;
    };
    const Case cases[] = {
        {alternative, openMp},
        {empty + "::" + alternative, openMp},
        {reference + ":" + alternative, ""},
        {(root / "lib" / "openblas-openmp").string(), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThreadPolicy::openMpBlasFolderForNewProgram(c.libraryPath), c.expected) << c.libraryPath;
    fs::remove(root / "lib" / "openblas-openmp" / "libblas.so.3");
    EXPECT_EQ(ThreadPolicy::openMpBlasFolderForNewProgram(alternative), "");
}

struct ProbeRun {
    int starts = 0;
    std::string blas;
};

ProbeRun runProbe(const Environment& overrides) {
    const platform::testing::TemporaryDirectory folder;
    const fs::path log = folder.path() / "log";
    foundation::Subprocess::Options options;
    options.executable = THREAD_POLICY_PROBE;
    options.arguments = {log.string()};
    options.environmentOverrides = overrides;
    const auto probe = foundation::Subprocess::launch(options);
    const auto end = probe->waitForExit(std::chrono::seconds(60));
    EXPECT_TRUE(end && end->status == 0) << probe->standardErrorTail()->bytes();
    ProbeRun run;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line == "start") ++run.starts;
        if (line.rfind("blas ", 0) == 0) run.blas = line.substr(5);
    }
    return run;
}

// Started by hand, a program that runs models starts itself again to take
// on the policy; started with what the parent sets, it starts once, and
// runs with the same BLAS as after its own restart.
TEST(ThreadPolicyTest, AChildStartedWithTheParentsEnvironmentStartsOnce) {
    platform::testing::ScopedEnvironment environment;
    environment.unset("OMP_WAIT_POLICY");
    environment.unset("GOMP_SPINCOUNT");
    environment.unset("LD_LIBRARY_PATH");

    const ProbeRun byHand = runProbe({});
    EXPECT_EQ(byHand.starts, 2);
    const Environment fromParent = ThreadPolicy::childEnvironment();
    EXPECT_EQ(fromParent.at("GOMP_SPINCOUNT"), "30000");
    const ProbeRun asChild = runProbe(fromParent);
    EXPECT_EQ(asChild.starts, 1);
    EXPECT_EQ(asChild.blas, byHand.blas);
    if (fs::exists(platform::testing::openMpBlasLibrary()) && byHand.blas.find("/openblas-") != std::string::npos) {
        EXPECT_EQ(fs::path(asChild.blas).filename(), "openblas-openmp");
    }

    // A wait policy of the user's is kept, and nothing else makes it start again.
    environment.set("OMP_WAIT_POLICY", "PASSIVE");
    const ProbeRun passive = runProbe(ThreadPolicy::childEnvironment());
    EXPECT_EQ(passive.starts, 1);
    EXPECT_FALSE(ThreadPolicy::childEnvironment().contains("GOMP_SPINCOUNT"));
}

} // namespace
} // namespace platform::coreml
