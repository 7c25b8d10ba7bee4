#pragma once

// Shared by the session-history tests: a private home for each test, the
// former product's presence under the test's control, session folders with
// records, transcripts and recordings written the way the application
// leaves them.

#include "Velmora/Domain/SessionMetadata.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/Sessions/VelmoraBrandMigration.h"
#include "platform/foundation/FileContents.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace velmora::testing {

namespace fs = std::filesystem;
using platform::foundation::Date;
using platform::foundation::Uuid;

// A temporary HOME with the XDG folders below it and the former product
// absent until a test says otherwise.
class SessionHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment.set("HOME", home.path().string());
        environment.unset("XDG_DATA_HOME");
        environment.unset("XDG_CONFIG_HOME");
        environment.unset("XDG_CACHE_HOME");
        environment.set("XDG_DATA_DIRS", (home / "system-share").string());
        // As the session makes it: the user's own, closed to others.
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        environment.set("XDG_RUNTIME_DIR", (home / "run").string());
        formerProductInstalled->store(false);
        auto installed = formerProductInstalled;
        VelmoraBrandMigration::setLegacyApplicationProbe(
            {[] { return false; }, [installed] { return installed->load(); }});
    }
    void TearDown() override { VelmoraBrandMigration::setLegacyApplicationProbe(LegacyApplicationProbe::system()); }

    fs::path dataHome() const { return home / ".local/share"; }
    fs::path ownRoot() const { return dataHome() / "Velmora/Sessions"; }
    fs::path formerRoot() const { return dataHome() / "Tessival/Sessions"; }

    platform::testing::TemporaryDirectory home;
    platform::testing::ScopedEnvironment environment;
    std::shared_ptr<std::atomic<bool>> formerProductInstalled = std::make_shared<std::atomic<bool>>(false);
};

inline SessionMetadata record(DictationPhase phase, double updatedAt = 700000000,
                              std::optional<Uuid> id = std::nullopt) {
    SessionMetadata metadata;
    metadata.id = id ? *id : Uuid::random();
    metadata.createdAt = Date{updatedAt - 10};
    metadata.updatedAt = Date{updatedAt};
    metadata.phase = phase;
    return metadata;
}

inline void putFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes the record the way the store does, into `<root>/<name or id>`.
inline fs::path putSession(const fs::path& root, const SessionMetadata& metadata, std::string name = {}) {
    const fs::path folder = root / (name.empty() ? metadata.id.uuidString() : name);
    fs::create_directories(folder);
    putFile(folder / "metadata.json", SessionStore::encode(metadata));
    return folder;
}

inline SessionMetadata readRecord(const fs::path& folder) {
    return SessionStore::decode(platform::testing::readFile(folder / "metadata.json"));
}

// A 16 kHz mono 16-bit recording of `seconds`, CAF or, for a ".wav" path,
// WAV: silence, or with `toneHz` a steady tone at a third of full scale,
// which recognizers hear as sound.
inline void writeCaf(const fs::path& path, double seconds, double toneHz = 0) {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = (path.extension() == ".wav" ? SF_FORMAT_WAV : SF_FORMAT_CAF) | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> samples(static_cast<std::size_t>(seconds * 16000), 0);
    if (toneHz > 0) {
        const auto tone = platform::testing::sine(toneHz, 16000, samples.size(), 1.0f / 3);
        for (std::size_t index = 0; index < samples.size(); ++index)
            samples[index] = static_cast<short>(tone[index] * 32767);
    }
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// A file of `bytes` logical bytes that takes no room on disk.
inline void writeSparse(const fs::path& path, std::uintmax_t bytes) {
    putFile(path, "");
    fs::resize_file(path, bytes);
}

} // namespace velmora::testing
