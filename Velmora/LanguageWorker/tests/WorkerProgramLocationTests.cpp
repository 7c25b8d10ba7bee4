// Where the application finds its worker programs, on folders laid out as
// the build tree and an installation: "Helpers" beside the executable first,
// then the installation's private library folder, then the executable's own
// folder, and only programs that may run.
#include "Velmora/LanguageWorker/WorkerProgramLocation.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;

enum class Entry { none, program, plainFile, folder };

// Creates one candidate at the path. The parent folder must already exist for the file entries,
// because an output stream creates no folders and its failure would go unnoticed here.
void place(const fs::path& path, Entry entry) {
    switch (entry) {
    case Entry::none:
        return;
    case Entry::program:
    case Entry::plainFile:
        std::ofstream(path) << "#!/bin/sh\n";
        // Both kinds of file have the same content, so the execute permission is the only thing
        // that tells a program from a plain file.
        fs::permissions(path, entry == Entry::program ? fs::perms::owner_all : fs::perms::owner_read);
        return;
    // Folders normally carry execute bits too, where they mean search permission, so a lookup that
    // tested only those bits would accept this entry.
    case Entry::folder:
        fs::create_directories(path);
        return;
    }
}

enum class Place { helpers, installed, beside };

TEST(WorkerProgramLocation, TheHelpersFolderComesFirstThenTheInstalledFolderAndOnlyProgramsCount) {
    struct Case {
        const char* name;
        Entry inHelpers;
        Entry installed;
        Entry beside;
        std::optional<Place> expected;
    };
    // Each row gives what lies in the three places and which one must win. In "not executable in
    // Helpers" the first place holds a file that may not run, so the search has to go on to the
    // program beside the executable instead of stopping.
    const Case cases[] = {
        {"in Helpers", Entry::program, Entry::none, Entry::none, Place::helpers},
        {"in all three", Entry::program, Entry::program, Entry::program, Place::helpers},
        {"installed", Entry::none, Entry::program, Entry::none, Place::installed},
        {"installed and beside", Entry::none, Entry::program, Entry::program, Place::installed},
        {"beside only", Entry::none, Entry::none, Entry::program, Place::beside},
        {"not executable in Helpers", Entry::plainFile, Entry::none, Entry::program, Place::beside},
        {"not executable installed", Entry::none, Entry::plainFile, Entry::program, Place::beside},
        {"a folder in Helpers", Entry::folder, Entry::none, Entry::none, std::nullopt},
        {"a folder installed", Entry::none, Entry::folder, Entry::none, std::nullopt},
        {"nowhere", Entry::none, Entry::none, Entry::none, std::nullopt},
        {"not executable anywhere", Entry::plainFile, Entry::plainFile, Entry::plainFile, std::nullopt},
    };
    // The installation keeps "bin" for the application: its workers sit in
    // a library folder of the prefix ("lib/velmora").
    const fs::path installedFolder = WorkerProgramLocation::installedHelpersFolder();
    // The folder is relative to the executable's folder and must start by leaving it; the joined
    // path below relies on that.
    ASSERT_EQ(*installedFolder.begin(), "..");
    for (const auto& c : cases) {
        // A fresh folder for each row keeps files of an earlier row from being found in a later
        // one.
        const platform::testing::TemporaryDirectory folder;
        const fs::path bin = folder.path() / "bin";
        // Paths compare element by element, so the expected installed path is normalised:
        // "bin/../lib/velmora" becomes "lib/velmora". An unnormalised result would not be equal
        // even though it names the same file.
        const std::map<Place, fs::path> places = {
            {Place::helpers, bin / "Helpers" / "VelmoraLanguageWorker"},
            {Place::installed, (bin / installedFolder / "VelmoraLanguageWorker").lexically_normal()},
            {Place::beside, bin / "VelmoraLanguageWorker"}};
        // All three parent folders exist in every row, even where nothing is placed, so the rows
        // differ only in the entries themselves.
        for (const auto& entry : places) fs::create_directories(entry.second.parent_path());
        place(bin / "Velmora", Entry::program);
        place(places.at(Place::helpers), c.inHelpers);
        place(places.at(Place::installed), c.installed);
        place(places.at(Place::beside), c.beside);
        // The lookup takes the path of the executable, not of its folder.
        const auto found = WorkerProgramLocation::find(WorkerProgramLocation::languageWorkerName, bin / "Velmora");
        if (c.expected) {
            EXPECT_EQ(found, places.at(*c.expected)) << c.name;
        } else {
            // The message is evaluated only when the check fails, which is when a path was found,
            // so the dereference does not touch an empty result.
            EXPECT_FALSE(found) << c.name << ": " << found->string();
        }
    }
}

} // namespace
} // namespace velmora
