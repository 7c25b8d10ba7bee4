/*
 * Checks how the v3 voice assets are validated, selected, hashed, downloaded and cached. The first
 * tests call static functions of Assets on hand-made paths, manifests, digests and voice data,
 * with no server. The RaruraVavV3AssetsHub fixture then serves a small but complete asset set from
 * a loopback hub, pins its digests and runs the download against a temporary models directory.
 * Pins and offline mode are static state shared by the whole process, so the fixture sets them
 * before each test and resets them afterwards. Most failures are compared by their exact reason
 * text, which reasonOf pulls out of the thrown error.
 */
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Assets.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/DomainError.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <stop_token>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Assets = RaruraVavV3Assets;
using platform::testing::HostedFile;
using platform::testing::LoopbackHub;
using platform::testing::readFile;
using platform::testing::writeFile;

// Two different revisions, so a file requested at the wrong one misses on the hub instead of being
// served by accident.
const std::string v3Revision(40, 'a');
const std::string baseRevision(40, 'b');
const std::string assetsRepository(Assets::repositoryId);

std::string sha256(std::string_view bytes) {
    auto digest = platform::crypto::Digest::sha256();
    digest.update(bytes);
    return digest.finishHex();
}
std::string sha1(std::string_view bytes) {
    auto digest = platform::crypto::Digest::sha1();
    digest.update(bytes);
    return digest.finishHex();
}

// The message a RaruraVavError carries, or "" when `action` throws no such error.
std::string reasonOf(const std::function<void()>& action) {
    // Exceptions of other types are not caught here. They leave through the caller and fail the
    // test with their own message, so an empty result means no exception at all.
    try {
        action();
    } catch (const RaruraVavError& error) {
        if (auto* failed = std::get_if<RaruraVavError::DownloadFailed>(&error.errorCase())) return failed->reason;
        if (auto* invalid = std::get_if<RaruraVavError::InvalidVoicePack>(&error.errorCase())) return invalid->reason;
        if (auto* input = std::get_if<RaruraVavError::InputProcessingFailed>(&error.errorCase())) return input->reason;
        // A RaruraVavError of another case still gives non-empty text, so it cannot be mistaken
        // for success.
        return "other RaruraVavError";
    }
    return "";
}

// A manifest must list these six paths to count as complete, whichever selection is asked for.
// Tests append to this list and rely on its order, because selection keeps manifest order.
const std::vector<std::string> requiredV3Paths = {
    "fast/KokoroAlbert_32.mlpackage/Manifest.json",         "fast/KokoroAlbert_64.mlpackage/Manifest.json",
    "fast/KokoroSourceGenerator.mlpackage/Manifest.json",   "decoder/KokoroDecoderPre_120.mlpackage/Manifest.json",
    "decoder/KokoroDecoderPre_200.mlpackage/Manifest.json", "fast/native-source.json"};

// Builds a manifest in memory, so it skips JSON decoding and the pin check. Selection tests vary
// the paths and the schema number; sizes and digests play no part in their expectations.
Assets::Manifest manifestWithPaths(std::vector<std::string> paths, long long schema = 1) {
    Assets::Manifest manifest;
    manifest.schemaVersion = schema;
    for (auto& path : paths) manifest.files.push_back({path, 1, std::string(64, '0')});
    return manifest;
}

std::vector<std::string> pathsOf(const std::vector<Assets::File>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.path);
    return paths;
}

TEST(RaruraVavV3AssetsPaths, SafePathRuleRefusesEveryEscape) {
    EXPECT_NO_THROW(Assets::validatePath("ANE/vocab.json"));
    // Covers empty, absolute, doubled, trailing and dot segments, backslashes, and the characters
    // that would change meaning inside a URL. The percent case is refused as written, without
    // being decoded first.
    for (std::string path : {"", "/abs", "a//b", "a/", "./a", "a/../b", "a\\b", "a?x", "a#x", "a%20b"})
        EXPECT_EQ(reasonOf([&] { Assets::validatePath(path); }), "Unsafe asset path: " + path) << path;
    // Building a URL applies the same rule, so a caller that skipped validatePath still cannot
    // form an address from such a path.
    EXPECT_EQ(reasonOf([] { Assets::remoteURL("ANE/../secret", v3Revision); }), "Unsafe asset path: ANE/../secret");
}

TEST(RaruraVavV3AssetsPaths, FileSelectionChecksSchemaPathsAndCompleteness) {
    // Both the schema and the paths are wrong here. The schema message is the one expected, which
    // fixes the order: the schema is checked before any path.
    auto unsafe = manifestWithPaths({"../x", "/abs"}, 2);
    EXPECT_EQ(reasonOf([&] { Assets::selectedFiles(unsafe, true); }), "Unsupported v3 manifest");
    auto ignoredUnsafe = manifestWithPaths(requiredV3Paths);
    // Neither selection would return a file under other/, yet its path is still refused. Paths are
    // checked over the whole manifest before the filter runs.
    ignoredUnsafe.files.push_back({"other/../x", 1, ""});
    EXPECT_EQ(reasonOf([&] { Assets::selectedFiles(ignoredUnsafe, true); }), "Unsafe asset path: other/../x");

    auto duplicate = manifestWithPaths(requiredV3Paths);
    // All six required paths are present, but one appears twice. A repeated path is reported with
    // the same message as a missing one.
    duplicate.files.push_back({"fast/native-source.json", 1, ""});
    auto missing = requiredV3Paths;
    std::erase(missing, "decoder/KokoroDecoderPre_200.mlpackage/Manifest.json");
    // The repeated and the missing path are both files that the non-fast selection leaves out of
    // its result. Completeness is therefore judged on the whole manifest and not on the selected
    // part.
    for (bool fast : {true, false}) {
        EXPECT_EQ(reasonOf([&] { Assets::selectedFiles(duplicate, fast); }), "Incomplete v3 manifest");
        EXPECT_EQ(reasonOf([&] { Assets::selectedFiles(manifestWithPaths(missing), fast); }), "Incomplete v3 manifest");
    }
    EXPECT_EQ(reasonOf([&] { Assets::selectedFiles(manifestWithPaths({}), true); }), "Incomplete v3 manifest");

    // Six required paths plus eight extras make 14. The fast selection keeps the first 11: the
    // six, three more package files, vocab.json and af_heart.bin. The last three (voices/x.bin,
    // config.json and fast/readme.txt) are dropped even though their paths are valid.
    auto paths = requiredV3Paths;
    for (std::string extra : {"fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/weights/weight.bin",
                              "decoder/KokoroDecoderPre_120.mlpackage/Data/com.apple.CoreML/model.mlmodel",
                              "fast/KokoroSourceGenerator.mlpackage/Data/x", "vocab.json", "af_heart.bin",
                              "voices/x.bin", "config.json", "fast/readme.txt"})
        paths.push_back(extra);
    auto manifest = manifestWithPaths(paths);
    EXPECT_EQ(pathsOf(Assets::selectedFiles(manifest, true)),
              (std::vector<std::string>(paths.begin(), paths.begin() + 11)));
    // Without fast, five files remain: the two KokoroAlbert manifests, the KokoroAlbert weights,
    // the vocabulary and the default voice. Generator, decoder and native-source.json drop out.
    EXPECT_EQ(pathsOf(Assets::selectedFiles(manifest, false)),
              (std::vector<std::string>{"fast/KokoroAlbert_32.mlpackage/Manifest.json",
                                        "fast/KokoroAlbert_64.mlpackage/Manifest.json",
                                        "fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/weights/weight.bin",
                                        "vocab.json", "af_heart.bin"}));
}

TEST(RaruraVavV3AssetsPaths, VariantsPrefixesAndCacheDirectory) {
    // English sits directly under the prefix, while the other languages get a subdirectory.
    EXPECT_EQ(Assets::prefix(RaruraVavVariant::english), "ANE-v3");
    EXPECT_EQ(Assets::prefix(RaruraVavVariant::japanese), "ANE-v3/ja");
    EXPECT_EQ(reasonOf([] { Assets::validateVariant(RaruraVavVariant::french); }),
              "ANE-v3 currently supports English, Japanese and Mandarin");
    // The pinned revision is part of the cache path, so files of two revisions never share a
    // directory.
    EXPECT_EQ(Assets::cacheDirectory(RaruraVavVariant::mandarin, fs::path("/m")),
              fs::path("/m/kokoro-82m-coreml/ANE-v3") / Assets::pins().v3Revision / "zh");
    // The package form depends on the directory as well as the model: KokoroNoise_v2 is an
    // mlpackage under ANE but a compiled mlmodelc under ANE-zh. KokoroTail also gains a _v2 suffix
    // that is absent from its model name.
    EXPECT_EQ(Assets::basePackagePrefix("ANE", "KokoroNoise_v2"), "ANE/KokoroNoise_v2.mlpackage/");
    EXPECT_EQ(Assets::basePackagePrefix("ANE-zh", "KokoroNoise_v2"), "ANE-zh/KokoroNoise_v2.mlmodelc/");
    EXPECT_EQ(Assets::basePackagePrefix("ANE", "KokoroTail"), "ANE/KokoroTail_v2.mlmodelc/");
}

TEST(RaruraVavV3AssetsDigests, TreeEntriesMatchBySizeAndContentId) {
    // Git hashes a blob as the word blob, the decimal size, a NUL byte and then the content. The
    // explicit length 10 is needed because the literal would otherwise end at the NUL: 4 + 1 + 1 +
    // 1 + 3 bytes.
    EXPECT_EQ(Assets::gitBlob("abc"), std::string("blob 3\0abc", 10));
    Assets::TreeFile blob{"file", "ANE/x", 3, sha1(std::string("blob 3\0abc", 10)), std::nullopt};
    EXPECT_TRUE(Assets::matches("abc", blob));
    EXPECT_FALSE(Assets::matches("abd", blob));
    // An entry without a size never matches, even though its content id is right.
    auto sizeless = blob;
    sizeless.size.reset();
    EXPECT_FALSE(Assets::matches("abc", sizeless));
    // The oid here is not the hash of abc, so the match can only come from the LFS digest. When an
    // LFS record is present, it decides in place of the blob id.
    Assets::TreeFile large{"file", "ANE/w", 3, std::string(40, 'f'), Assets::TreeFile::LFS{sha256("abc")}};
    EXPECT_TRUE(Assets::matches("abc", large));
    // Digests are compared as text and case counts: the same value in upper case is refused. The
    // manifest entry below follows the same rule.
    auto upper = large;
    for (auto& c : upper.lfs->oid) c = static_cast<char>(std::toupper(c));
    EXPECT_FALSE(Assets::matches("abc", upper));

    Assets::File file{"vocab.json", 3, sha256("abc")};
    EXPECT_TRUE(Assets::matches("abc", file));
    EXPECT_FALSE(Assets::matches("abcd", file));
    auto upperFile = file;
    for (auto& c : upperFile.sha256) c = static_cast<char>(std::toupper(c));
    EXPECT_FALSE(Assets::matches("abc", upperFile));
}

TEST(RaruraVavV3AssetsDigests, IndexFileRoundTripsOptionalKeys) {
    std::vector<Assets::TreeFile> files = {{"file", "a", 3, "x", Assets::TreeFile::LFS{"y"}},
                                           {"file", "b", std::nullopt, std::nullopt, std::nullopt}};
    auto text = Assets::TreeFile::encodeList(files);
    EXPECT_EQ(Assets::TreeFile::decodeList(text), files);
    // The second entry has no size, oid or LFS record, so it must encode as just type and path.
    // Absent values are left out, not written as null.
    EXPECT_EQ(nlohmann::json::parse(text)[1].size(), 2u);
    // The path is mandatory: an entry with only a type makes the whole list fail to decode.
    EXPECT_ANY_THROW(Assets::TreeFile::decodeList(R"([{"type":"file"}])"));
}

TEST(RaruraVavV3AssetsFiles, CompiledBundleBesidePackageSparesReadAndFetch) {
    platform::testing::TemporaryDirectory root;
    // Counts downloads and content checks separately, so the test can tell a skipped file from one
    // that was read and accepted.
    int fetches = 0, tests = 0;
    auto fetch = [&] {
        ++fetches;
        return std::string("good");
    };
    auto matches = [&](std::string_view bytes) {
        ++tests;
        return bytes == "good";
    };
    // An empty bundle directory may be left by an interrupted compile. It must not stand in for
    // the package, so this first call still downloads.
    fs::create_directories(root / "fast/X.mlmodelc");
    Assets::ensureFile("fast/X.mlpackage/Data/w.bin", root.path(), fetch, matches);
    EXPECT_EQ(fetches, 1) << "a bundle without coremldata.bin does not count";
    // With coremldata.bin in place the compiled bundle replaces the whole package. The next call
    // asks for another file of that package and must neither fetch, check nor create it.
    writeFile(root / "fast/X.mlmodelc/coremldata.bin", "c");
    fetches = tests = 0;
    Assets::ensureFile("fast/X.mlpackage/Manifest.json", root.path(), fetch, matches);
    EXPECT_EQ(fetches + tests, 0);
    EXPECT_FALSE(fs::exists(root / "fast/X.mlpackage/Manifest.json"));
}

TEST(RaruraVavV3AssetsFiles, RejectedDownloadLeavesOldFileAndCancellationComesFirst) {
    platform::testing::TemporaryDirectory root;
    // The existing content fails the check as well, which is what triggers the download. The
    // downloaded bytes are tested before they replace anything, so a bad download leaves the old
    // file untouched.
    writeFile(root / "base/a.bin", "old");
    EXPECT_EQ(reasonOf([&] {
                  Assets::ensureFile(
                      "base/a.bin", root.path(), [] { return std::string("bad"); },
                      [](std::string_view bytes) { return bytes == "good"; });
              }),
              "Checksum mismatch: base/a.bin");
    EXPECT_EQ(readFile(root / "base/a.bin"), "old");

    Assets::ensureFile(
        "base/a.bin", root.path(), [] { return std::string("good"); },
        [](std::string_view bytes) { return bytes == "good"; });
    EXPECT_EQ(readFile(root / "base/a.bin"), "good");

    // The fetch would succeed and the check accepts everything, so only the stop token can end
    // this call. No file may appear at the target path.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(Assets::ensureFile(
                     "x", root.path(), [] { return std::string("good"); }, [](std::string_view) { return true; },
                     stop.get_token()),
                 CancellationError);
    EXPECT_FALSE(fs::exists(root / "x"));
}

// Builds a voice pack of 510 rows of 256 floats, 510 * 256 * 4 = 522240 bytes, with one value
// throughout. The copy goes through memcpy because a string's bytes cannot be written through a
// float pointer.
std::string voicePack(float value = 0.0f) {
    std::string bytes(522240, '\0');
    for (std::size_t offset = 0; offset < bytes.size(); offset += 4) std::memcpy(&bytes[offset], &value, 4);
    return bytes;
}

TEST(RaruraVavV3AssetsVoices, NamesAndData) {
    EXPECT_NO_THROW(Assets::validateVoice("af_heart", RaruraVavVariant::english));
    // Refused in turn for upper case, for a hyphen in place of the underscore, and for a prefix
    // that belongs to another language.
    for (std::string name : {"AF_heart", "af-heart", "zf_001"})
        EXPECT_EQ(reasonOf([&] { Assets::validateVoice(name, RaruraVavVariant::english); }),
                  "Voice '" + name + "' does not belong to english");
    // An unsupported language has its own message, separate from the one for a voice of the wrong
    // language.
    EXPECT_EQ(reasonOf([] { Assets::validateVoice("ef_dora", RaruraVavVariant::spanish); }),
              "Unsupported ANE-v3 language");

    EXPECT_TRUE(Assets::validVoiceData(voicePack()));
    // One float too short and one too long. Both sizes are still multiples of 4, so the exact
    // length has to be checked.
    EXPECT_FALSE(Assets::validVoiceData(std::string(522236, '\0')));
    EXPECT_FALSE(Assets::validVoiceData(std::string(522244, '\0')));
    auto withNaN = voicePack();
    float nan = std::numeric_limits<float>::quiet_NaN();
    // Byte 4000 is float 1000, deep inside the pack (row 3, column 232, counted from 0). The scan
    // for non-finite values must cover the body and not just the start.
    std::memcpy(&withNaN[4000], &nan, 4);
    EXPECT_FALSE(Assets::validVoiceData(withNaN));
}

TEST(RaruraVavV3AssetsVoices, EnglishVoiceRowsFromJSON) {
    nlohmann::json rows = nlohmann::json::object();
    // Rows are keyed by decimal strings from 1 to 510. Stopping at 509 leaves the last one
    // missing, and the error must name it.
    for (int row = 1; row <= 509; ++row) rows[std::to_string(row)] = std::vector<float>(256, 0.5f);
    // Key 0 lies outside the range that is read, so a value of the wrong type there does no harm.
    // The same holds for 511 below.
    rows["0"] = "ignored";
    EXPECT_EQ(reasonOf([&] { Assets::decodeEnglishVoice(rows.dump()); }), "Invalid English voice row 510");
    rows["510"] = std::vector<float>(256, 0.5f);
    rows["511"] = 1;
    // 0.5 is exact in binary, so the decoded rows can be compared byte for byte with a generated
    // pack.
    auto pack = Assets::decodeEnglishVoice(rows.dump());
    EXPECT_EQ(pack, voicePack(0.5f));
    // A row with 255 values is refused by number instead of being padded. With an empty object the
    // first row is named, so rows are checked in ascending order.
    rows["7"] = std::vector<float>(255, 0.5f);
    EXPECT_EQ(reasonOf([&] { Assets::decodeEnglishVoice(rows.dump()); }), "Invalid English voice row 7");
    EXPECT_EQ(reasonOf([&] { Assets::decodeEnglishVoice("{}"); }), "Invalid English voice row 1");
}

// The pinned english v3 set on a loopback hub: v3 files, seven base packages
// listed in two pages, the vocabulary and the default voice.
class RaruraVavV3AssetsHub : public ::testing::Test {
protected:
    // Order matters: the file maps and vocab must be filled before listingEntries and manifestJSON
    // read them, and setManifest comes last because it pins digests of the finished content.
    // Clearing the token variables keeps settings of the machine running the tests out of the
    // requests.
    void SetUp() override {
        environment.set("REGISTRY_URL", hub.baseURL());
        environment.unset("HF_TOKEN");
        environment.unset("HUGGING_FACE_HUB_TOKEN");
        ModelHub::setOfflineMode(false);

        // Each body contains its own path, so two files swapped by mistake would fail the digest
        // or content comparison.
        for (const auto& path : requiredV3Paths) v3Files[path] = "v3 " + path;
        v3Files["fast/KokoroAlbert_32.mlpackage/Data/com.apple.CoreML/weights/weight.bin"] = "albert weights";
        // The prefix decides which file set a model gets: compiled bundles and source packages
        // have different contents.
        for (const auto& model : Assets::originalBaseModels()) {
            std::string prefix = Assets::basePackagePrefix("ANE", model);
            bool compiled = prefix.ends_with(".mlmodelc/");
            for (std::string name :
                 compiled ? std::vector<std::string>{"coremldata.bin", "model.mil", "weights/weight.bin"}
                          : std::vector<std::string>{"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                                     "Data/com.apple.CoreML/weights/weight.bin"})
                baseFiles[prefix + name] = model + " " + name;
        }
        for (const auto& [path, content] : v3Files)
            hub.putFile(assetsRepository, v3Revision, "ANE-v3/" + path, {content});
        // The final flag is set for the weight.bin files, the same ones that listingEntries gives
        // an LFS digest.
        for (const auto& [path, content] : baseFiles)
            hub.putFile(
                assetsRepository, baseRevision, path,
                {content, std::nullopt, std::nullopt, "application/octet-stream", {}, path.ends_with("weight.bin")});
        vocab = R"({"a":1})";
        hub.putFile(assetsRepository, baseRevision, "ANE/vocab.json", {vocab});
        hub.putFile(assetsRepository, baseRevision, "ANE/af_heart.bin", {voicePack()});
        serveListing(listingEntries());
        setManifest(manifestJSON());
    }
    // Without this, pins or offline mode set by one test would carry over into later ones in the
    // same process.
    void TearDown() override {
        ModelHub::setOfflineMode(false);
        Assets::overridePins(std::nullopt);
    }

    // Builds the repository listing from baseFiles. The directory at the start and the vocabulary
    // at the end are not package files, and the index must filter them out.
    nlohmann::json listingEntries() {
        nlohmann::json entries = nlohmann::json::array();
        entries.push_back({{"type", "directory"}, {"path", "ANE/KokoroAlbert.mlpackage"}, {"oid", "0"}, {"size", 0}});
        for (const auto& [path, content] : baseFiles) {
            nlohmann::json entry = {{"type", "file"}, {"path", path}, {"size", content.size()}};
            // Size and ids are computed from the hosted content, so they agree with what the hub
            // serves. Weight files also carry a plain SHA-256 of the content as their LFS oid.
            entry["oid"] = sha1(Assets::gitBlob(content));
            if (path.ends_with("weight.bin")) entry["lfs"] = {{"oid", sha256(content)}};
            entries.push_back(entry);
        }
        entries.push_back({{"type", "file"}, {"path", "ANE/vocab.json"}, {"size", vocab.size()}});
        return entries;
    }
    static std::string listingPath() { return "/api/models/" + assetsRepository + "/tree/" + baseRevision + "/ANE"; }
    // Deliberately unlike the listing path: the second page can be reached only by following the
    // Link field.
    static std::string secondPagePath() { return "/api/models/" + assetsRepository + "/tree-pages/2"; }
    // Two pages: the first links to the second with a Link field.
    void serveListing(const nlohmann::json& entries, std::optional<std::string> secondPageLink = std::nullopt) {
        // With seven models of three files each there are 23 entries, split 11 and 12. Package
        // files land on both pages, so reading just the first would leave the index incomplete.
        std::size_t half = entries.size() / 2;
        nlohmann::json first(entries.begin(), entries.begin() + static_cast<long>(half));
        nlohmann::json second(entries.begin() + static_cast<long>(half), entries.end());
        HostedFile page1{first.dump()};
        page1.contentType = "application/json";
        page1.headers = {{"Link", "<" + hub.url(secondPagePath()) + ">; rel=\"next\""}};
        hub.putResource(listingPath(), page1);
        HostedFile page2{second.dump()};
        page2.contentType = "application/json";
        // Without an argument the second page has no Link field, which ends the paging. Tests pass
        // a link here to make the chain loop or lead elsewhere.
        if (secondPageLink) page2.headers = {{"Link", "<" + *secondPageLink + ">; rel=\"next\""}};
        hub.putResource(secondPagePath(), page2);
    }

    // Files come out in the sorted order of v3Files, which the cancellation test depends on. The
    // extra key checks that unknown fields are tolerated.
    nlohmann::json manifestJSON() {
        nlohmann::json files = nlohmann::json::array();
        for (const auto& [path, content] : v3Files)
            files.push_back({{"path", path}, {"bytes", content.size()}, {"sha256", sha256(content)}});
        std::vector<std::string> models(Assets::originalBaseModels().begin(), Assets::originalBaseModels().end());
        return {{"schema_version", 1},
                {"language", "en"},
                {"extra", true},
                {"base",
                 {{"repo_id", assetsRepository}, {"revision", baseRevision}, {"directory", "ANE"}, {"models", models}}},
                {"files", files}};
    }
    // Serves the manifest and pins its digest.
    void setManifest(const nlohmann::json& manifest) {
        manifestText = manifest.dump();
        hub.putFile(assetsRepository, v3Revision, "ANE-v3/manifest.json", {manifestText});
        // Pinning the digest of this very text lets an altered manifest pass the checksum, so that
        // tests reach the checks behind it. A test that wants a checksum failure must change the
        // hub file without calling this method.
        Assets::overridePins(Assets::Pins{v3Revision, baseRevision, sha256(manifestText), std::string(64, '1'),
                                          std::string(64, '2'), static_cast<std::int64_t>(vocab.size()),
                                          sha256(vocab)});
    }
    fs::path ensure(bool fast = true, std::stop_token stopToken = {}) {
        return Assets::ensure(RaruraVavVariant::english, models.path(), fast, stopToken);
    }
    fs::path root() const { return Assets::cacheDirectory(RaruraVavVariant::english, models.path()); }
    // Counts file downloads and leaves out listing requests, whose paths have no /resolve/ part.
    std::size_t fileRequests() {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.find("/resolve/") != std::string::npos) ++count;
        return count;
    }
    std::map<std::string, std::size_t> requestCounts() {
        std::map<std::string, std::size_t> counts;
        for (const auto& request : hub.requests()) ++counts[request.path];
        return counts;
    }

    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory models;
    // Keys of v3Files are relative to ANE-v3/, while those of baseFiles are full repository paths
    // starting with ANE/. Both maps are sorted, which gives the manifest and the listing a fixed
    // order.
    std::map<std::string, std::string> v3Files, baseFiles;
    std::string vocab, manifestText;
};

TEST_F(RaruraVavV3AssetsHub, EnsureBringsTheWholeSetAndASecondRunSendsNothing) {
    ASSERT_EQ(ensure(), root());
    for (const auto& [path, content] : v3Files) EXPECT_EQ(readFile(root() / path), content) << path;
    // substr(4) cuts the leading ANE/, so ANE/X/file is expected at base/X/file.
    for (const auto& [path, content] : baseFiles) EXPECT_EQ(readFile(root() / "base" / path.substr(4)), content);
    EXPECT_EQ(readFile(root() / "vocab.json"), vocab);
    // The default voice is stored under voices/ although the repository keeps it beside the
    // vocabulary. The next line makes sure no second copy is left at the root.
    EXPECT_EQ(readFile(root() / "voices/af_heart.bin"), voicePack());
    EXPECT_FALSE(fs::exists(root() / "af_heart.bin"));
    EXPECT_EQ(readFile(root() / "manifest.json"), manifestText);
    auto index = Assets::TreeFile::decodeList(readFile(root() / "base-index-v3.json"));
    EXPECT_EQ(index.size(), baseFiles.size()) << "directories and other files are dropped";
    EXPECT_EQ(hub.requests(secondPagePath()).size(), 1u);

    // A complete cache is verified from local files alone: neither the manifest nor the listing is
    // asked for again.
    hub.clearRequests();
    ensure();
    EXPECT_TRUE(hub.requests().empty());

    // Offline mode must not disturb a complete cache. It matters once a file is missing, and then
    // the download error reaches the caller as it is, not wrapped in a RaruraVavError.
    ModelHub::setOfflineMode(true);
    EXPECT_NO_THROW(ensure());
    fs::remove(root() / "fast/native-source.json");
    try {
        ensure();
        ADD_FAILURE() << "a missing file cannot be fetched offline";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(RaruraVavV3AssetsHub, ManifestIsTakenOnlyAtItsPin) {
    // The extra space leaves the JSON valid but changes its digest, so the local copy no longer
    // meets the pin and the hub's copy has to be used.
    writeFile(root() / "manifest.json", manifestText + " ");
    // A run that fails later leaves the stale manifest in place.
    hub.removeResource(LoopbackHub::resolvePath(assetsRepository, baseRevision, "ANE/af_heart.bin"));
    EXPECT_ANY_THROW(ensure());
    EXPECT_EQ(readFile(root() / "manifest.json"), manifestText + " ");
    // Once the voice is back the run completes, and the stale manifest is finally replaced. Its
    // replacement comes after the other downloads, so an incomplete run does not update it.
    hub.putFile(assetsRepository, baseRevision, "ANE/af_heart.bin", {voicePack()});
    ensure();
    EXPECT_EQ(readFile(root() / "manifest.json"), manifestText);

    platform::testing::TemporaryDirectory other;
    // Changes the hosted bytes without renewing the pin. A fresh models directory rules out a
    // valid local manifest.
    hub.putFile(assetsRepository, v3Revision, "ANE-v3/manifest.json", {manifestText + "\n"});
    EXPECT_EQ(reasonOf([&] { Assets::ensure(RaruraVavVariant::english, other.path(), true); }),
              "Invalid pinned v3 manifest checksum");
    // The cache directory is created before the manifest is checked, but a refused manifest must
    // leave nothing inside it.
    fs::path otherRoot = Assets::cacheDirectory(RaruraVavVariant::english, other.path());
    EXPECT_TRUE(fs::is_directory(otherRoot));
    EXPECT_TRUE(fs::is_empty(otherRoot));
}

TEST_F(RaruraVavV3AssetsHub, BaseModelListIsComparedAsASet) {
    struct Case {
        std::function<void(nlohmann::json&)> change;
        bool accepted;
    };
    // Reordering or repeating a model is accepted, because the set stays the same. A missing or
    // additional model is refused, and so is another directory or language, all with the same
    // message.
    std::vector<Case> cases = {
        {[](nlohmann::json& m) { std::reverse(m["base"]["models"].begin(), m["base"]["models"].end()); }, true},
        {[](nlohmann::json& m) { m["base"]["models"].push_back("KokoroTail"); }, true},
        {[](nlohmann::json& m) { m["base"]["models"].erase(0); }, false},
        {[](nlohmann::json& m) { m["base"]["models"].push_back("KokoroExtra"); }, false},
        {[](nlohmann::json& m) { m["base"]["directory"] = "ANE-zh"; }, false},
        {[](nlohmann::json& m) { m["language"] = "zh"; }, false},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        auto manifest = manifestJSON();
        cases[index].change(manifest);
        // Each altered manifest gets a matching pin. Otherwise every case would stop at the
        // checksum before the dependencies are compared.
        setManifest(manifest);
        // On the first pass there is nothing to delete; fs::remove then returns false and does not
        // throw.
        fs::remove(root() / "manifest.json");
        if (cases[index].accepted)
            EXPECT_NO_THROW(ensure()) << index;
        else
            EXPECT_EQ(reasonOf([&] { ensure(); }), "Unexpected v3 checkpoint dependencies") << index;
    }
    // A file entry without a digest fails while the manifest is being decoded, so the JSON
    // library's own exception comes through.
    auto noDigest = manifestJSON();
    noDigest["files"][0].erase("sha256");
    setManifest(noDigest);
    EXPECT_THROW(ensure(), nlohmann::json::exception);
}

TEST_F(RaruraVavV3AssetsHub, WrongLocalFilesAreFetchedAgain) {
    ensure();
    const std::string sized = "fast/native-source.json";
    const std::string shorter = "fast/KokoroAlbert_64.mlpackage/Manifest.json";
    // The tampered file keeps its length, so only its digest gives it away; the other is already
    // wrong by size. Exactly two downloads show that the intact files were left alone.
    std::string tampered = v3Files[sized];
    tampered[0] = 'X';
    writeFile(root() / sized, tampered);
    writeFile(root() / shorter, "x");
    hub.clearRequests();
    ensure();
    EXPECT_EQ(readFile(root() / sized), v3Files[sized]);
    EXPECT_EQ(readFile(root() / shorter), v3Files[shorter]);
    EXPECT_EQ(fileRequests(), 2u);
}

TEST_F(RaruraVavV3AssetsHub, CancellingBetweenFilesKeepsWhatWasWritten) {
    // The second v3 file in manifest order is held until the run is cancelled.
    const std::string first = v3Files.begin()->first;
    const std::string second = std::next(v3Files.begin())->first;
    const std::string heldPath = LoopbackHub::resolvePath(assetsRepository, v3Revision, "ANE-v3/" + second);
    hub.watchRequests(heldPath, platform::testing::HubHold{0, heldPath, 2, std::chrono::seconds(1)});
    std::stop_source stop;
    // Waiting for the held request means the first file has been handled before the stop is
    // requested. Stopping earlier could end the run with nothing written.
    std::thread canceller([&] {
        hub.waitForRequests(heldPath, 1);
        stop.request_stop();
    });
    // The stop lands while the second download is in flight, so the hub
    // client's own cancellation ends the run.
    try {
        ensure(true, stop.get_token());
        ADD_FAILURE() << "the run was not cancelled";
    } catch (const platform::foundation::DomainError& error) {
        // This is a different type from the CancellationError that ensureFile throws when the
        // token is already stopped, so callers can meet either one.
        EXPECT_EQ(error.code(), -999);
    }
    // The thread uses local variables by reference, so it must end before they go out of scope.
    canceller.join();
    EXPECT_EQ(readFile(root() / first), v3Files[first]);
    // The manifest is written after the files it lists, so an interrupted run leaves none behind.
    EXPECT_FALSE(fs::exists(root() / "manifest.json"));

    // The rerun continues from what is on disk: the first file is accepted without a request, and
    // the held one is fetched exactly once.
    hub.clearRequests();
    ensure();
    auto counts = requestCounts();
    EXPECT_EQ(counts.count(LoopbackHub::resolvePath(assetsRepository, v3Revision, "ANE-v3/" + first)), 0u);
    EXPECT_EQ(counts[heldPath], 1u);
}

TEST_F(RaruraVavV3AssetsHub, BaseListingFailures) {
    auto manifest = Assets::Manifest::decode(manifestText);
    auto entries = listingEntries();
    struct Case {
        std::function<void()> arrange;
        std::string reason;
    };
    // A link back to the opening request would loop forever, so it must be recognised; the query
    // has to equal the one sent first. A link built on localhost with an altered path is refused,
    // and a missing second page fails the listing instead of leaving half an index.
    std::vector<Case> cases = {
        {[&] { serveListing(entries, hub.url(listingPath()) + "?recursive=true&limit=1000"); },
         "Repeated asset listing page"},
        {[&] { serveListing(entries, "http://localhost:" + std::to_string(hub.port()) + secondPagePath() + "x"); },
         "Invalid pagination URL"},
        {[&] { hub.removeResource(secondPagePath()); }, "Unable to list pinned base packages"},
    };
    for (const auto& testCase : cases) {
        // Restores a good listing first, since each case changes the hub and the last one removes
        // a page. Every case also gets an empty directory, so no saved index can hide the failure.
        serveListing(entries);
        testCase.arrange();
        platform::testing::TemporaryDirectory root;
        EXPECT_EQ(reasonOf([&] { Assets::baseIndex(manifest, root.path()); }), testCase.reason);
        EXPECT_FALSE(fs::exists(root / "base-index-v3.json"));
    }

    serveListing(entries);
    platform::testing::TemporaryDirectory root;
    // A good listing, kept as the reference for the two saved-index cases below.
    auto listed = Assets::baseIndex(manifest, root.path());
    auto incomplete = listed;
    std::erase_if(incomplete, [](const auto& entry) {
        return entry.path == "ANE/KokoroVocoder.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
    });
    // A saved index that decodes but lacks one weight file is an error. It is not listed again, as
    // the empty request log shows.
    writeFile(root / "base-index-v3.json", Assets::TreeFile::encodeList(incomplete));
    hub.clearRequests();
    EXPECT_EQ(reasonOf([&] { Assets::baseIndex(manifest, root.path()); }), "Pinned base packages are incomplete");
    EXPECT_TRUE(hub.requests().empty());

    // An index that cannot be decoded is treated as absent: it is listed afresh and the file is
    // overwritten with the good list.
    writeFile(root / "base-index-v3.json", "[{");
    EXPECT_EQ(Assets::baseIndex(manifest, root.path()), listed);
    EXPECT_EQ(hub.requests(listingPath()).size(), 1u);
    EXPECT_EQ(Assets::TreeFile::decodeList(readFile(root / "base-index-v3.json")), listed);
}

TEST_F(RaruraVavV3AssetsHub, VoicesPreferValidLocalPacksAndLandInVoices) {
    platform::testing::TemporaryDirectory root;
    writeFile(root / "af_bella.bin", voicePack(1.0f));
    // A valid pack at the root is returned from where it lies, not moved into voices/.
    EXPECT_EQ(Assets::ensureVoice("af_bella", RaruraVavVariant::english, root.path()), root / "af_bella.bin");

    auto broken = voicePack();
    float infinity = std::numeric_limits<float>::infinity();
    // Bytes 8 to 11 hold the third float. The size is right but the value is infinite, so the root
    // copy is passed over for the one in voices/. The broken file stays where it is.
    std::memcpy(&broken[8], &infinity, 4);
    writeFile(root / "af_heart.bin", broken);
    writeFile(root / "voices/af_heart.bin", voicePack(2.0f));
    EXPECT_EQ(Assets::ensureVoice("af_heart", RaruraVavVariant::english, root.path()), root / "voices/af_heart.bin");
    EXPECT_EQ(readFile(root / "af_heart.bin"), broken);
    EXPECT_TRUE(hub.requests().empty());

    nlohmann::json rows = nlohmann::json::object();
    // This English voice comes as JSON rows and is stored as a binary pack under voices/. Like
    // 0.5, 0.25 is exact in binary, so the bytes can be compared directly.
    for (int row = 1; row <= 510; ++row) rows[std::to_string(row)] = std::vector<float>(256, 0.25f);
    hub.putFile(assetsRepository, baseRevision, "voices/am_adam.json", {rows.dump()});
    EXPECT_EQ(Assets::ensureVoice("am_adam", RaruraVavVariant::english, root.path()), root / "voices/am_adam.bin");
    EXPECT_EQ(readFile(root / "voices/am_adam.bin"), voicePack(0.25f));

    // The Mandarin voice is fetched as a finished binary pack from ANE-zh/voices. A body of 100
    // bytes is refused by its size.
    hub.putFile(assetsRepository, baseRevision, "ANE-zh/voices/zf_002.bin", {std::string(100, 'x')});
    EXPECT_EQ(reasonOf([&] { Assets::ensureVoice("zf_002", RaruraVavVariant::mandarin, root.path()); }),
              "Invalid downloaded voice size");
}

} // namespace
} // namespace korvane
