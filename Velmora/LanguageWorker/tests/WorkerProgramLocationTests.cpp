// Where the application finds its worker programs, on folders laid out as
// an installation: "Helpers" beside the executable first, then the
// executable's own folder, and only programs that may run.
#include "Velmora/LanguageWorker/WorkerProgramLocation.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;

enum class Entry { none, program, plainFile, folder };

void place(const fs::path& path, Entry entry) {
    switch (entry) {
    case Entry::none:
        return;
    case Entry::program:
    case Entry::plainFile:
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, entry == Entry::program ? fs::perms::owner_all : fs::perms::owner_read);
        return;
    case Entry::folder:
        fs::create_directories(path);
        return;
    }
}

TEST(WorkerProgramLocation, TheHelpersFolderComesFirstAndOnlyProgramsCount) {
    struct Case {
        const char* name;
        Entry inHelpers;
        Entry beside;
        std::optional<std::string> expected; // relative to "bin"
    };
    const Case cases[] = {
        {"in Helpers", Entry::program, Entry::none, "Helpers/VelmoraLanguageWorker"},
        {"in both", Entry::program, Entry::program, "Helpers/VelmoraLanguageWorker"},
        {"beside only", Entry::none, Entry::program, "VelmoraLanguageWorker"},
        {"not executable in Helpers", Entry::plainFile, Entry::program, "VelmoraLanguageWorker"},
        {"a folder in Helpers", Entry::folder, Entry::none, std::nullopt},
        {"nowhere", Entry::none, Entry::none, std::nullopt},
        {"not executable anywhere", Entry::plainFile, Entry::plainFile, std::nullopt},
    };
    for (const auto& c : cases) {
        const platform::testing::TemporaryDirectory folder;
        const fs::path bin = folder.path() / "bin";
        fs::create_directories(bin / "Helpers");
        place(bin / "Velmora", Entry::program);
        place(bin / "Helpers" / "VelmoraLanguageWorker", c.inHelpers);
        place(bin / "VelmoraLanguageWorker", c.beside);
        const auto found = WorkerProgramLocation::find(WorkerProgramLocation::languageWorkerName, bin / "Velmora");
        if (c.expected) {
            EXPECT_EQ(found, bin / *c.expected) << c.name;
        } else {
            EXPECT_FALSE(found) << c.name << ": " << found->string();
        }
    }
}

} // namespace
} // namespace velmora
