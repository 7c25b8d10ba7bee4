/*
 * Fills a cache folder with the model files, vocabulary and voice packs that one language variant
 * needs, downloading what is absent or fails its check. The main path takes a manifest whose
 * digest must equal a pinned one, compares its declared dependencies with the expected ones, and
 * then works through the manifest's files, the base packages from the hub listing, the English
 * vocabulary and the default voice. Manifest files are checked against digests in the manifest,
 * base files against the listing. Progress lives on disk, so a repeated run reuses what still
 * passes. The pins are the shared state in memory, guarded by a mutex.
 */
#include "Korvane/TTS/RaruraVav/V3/RaruraVavV3Assets.h"

#include "Korvane/ModelHub/AssetDownloader.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelHubPins.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "platform/crypto/Digest.h"
#include "platform/net/URL.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace korvane {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A voice pack is a fixed table of 32-bit floats: 510 * 256 * 4 = 522240 bytes.
constexpr std::size_t voiceRows = 510;
constexpr std::size_t voiceColumns = 256;
constexpr std::size_t voiceBytes = voiceRows * voiceColumns * 4;

std::mutex& pinsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read or write the returned reference only while holding pinsMutex. The static is built on first
// use, so it does not depend on initialization order between source files.
std::optional<RaruraVavV3Assets::Pins>& pinnedOverride() {
    static std::optional<RaruraVavV3Assets::Pins> value;
    return value;
}

// A file that cannot be read counts as absent.
std::optional<std::string> readWhole(const fs::path& path) {
    // The error_code overload makes a missing path a plain false instead of an exception.
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    return bytes;
}

void writeAtomically(const std::string& bytes, const fs::path& destination) {
    AssetDownloader::defaultDataWriter(bytes, destination);
}

std::string sha256Hex(std::string_view bytes) {
    auto digest = platform::crypto::Digest::sha256();
    digest.update(bytes);
    return digest.finishHex();
}

// Failures are raised as nlohmann exceptions, so a missing key reaches a json::exception handler,
// such as the one in baseIndex, just like a syntax error does.
const json& member(const json& object, const char* key) {
    if (!object.is_object()) throw json::type_error::create(302, "expected a JSON object", &object);
    auto found = object.find(key);
    if (found == object.end())
        throw json::out_of_range::create(403, std::string("key '") + key + "' not found", &object);
    return *found;
}

std::string stringMember(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_string()) throw json::type_error::create(302, std::string("'") + key + "' is not a string", &value);
    return value.get<std::string>();
}

// Accepts JSON integers only; 5.0 is refused because it parses as a floating-point number.
std::int64_t integerMember(const json& object, const char* key) {
    const json& value = member(object, key);
    // Non-negative integers parse as unsigned. Without the range check, 9223372036854775808 would
    // wrap to a negative number when cast.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw json::out_of_range::create(406, std::string("'") + key + "' is out of range", &value);
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (!value.is_number_integer())
        throw json::type_error::create(302, std::string("'") + key + "' is not an integer", &value);
    return value.get<std::int64_t>();
}

const json& arrayMember(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_array()) throw json::type_error::create(302, std::string("'") + key + "' is not an array", &value);
    return value;
}

void checkCancelled(const std::stop_token& stopToken) {
    if (stopToken.stop_requested()) throw CancellationError();
}

std::string manifestDigest(RaruraVavVariant variant, const RaruraVavV3Assets::Pins& pins) {
    switch (variant) {
    case RaruraVavVariant::mandarin:
        return pins.manifestSHA256Mandarin;
    case RaruraVavVariant::japanese:
        return pins.manifestSHA256Japanese;
    // Spanish and French would land here too, but ensure refuses them through validateVariant
    // before asking for a digest.
    default:
        return pins.manifestSHA256English;
    }
}

} // namespace

// Returns a copy made under the lock, so the caller's values stay fixed whatever is set later.
// Since ensure, cacheDirectory, baseIndex and ensureVoice each ask separately, an override has to
// be in place before ensure starts and stay until it ends.
RaruraVavV3Assets::Pins RaruraVavV3Assets::pins() {
    std::lock_guard lock(pinsMutex());
    if (pinnedOverride()) return *pinnedOverride();
    return Pins{std::string(ModelHubPins::kokoroV3Revision),
                std::string(ModelHubPins::kokoroBaseRevision),
                std::string(ModelHubPins::kokoroV3ManifestSHA256English),
                std::string(ModelHubPins::kokoroV3ManifestSHA256Mandarin),
                std::string(ModelHubPins::kokoroV3ManifestSHA256Japanese),
                ModelHubPins::kokoroEnglishVocabBytes,
                std::string(ModelHubPins::kokoroEnglishVocabSHA256)};
}

// Passing nullopt brings back the built-in pins.
void RaruraVavV3Assets::overridePins(std::optional<Pins> pins) {
    std::lock_guard lock(pinsMutex());
    pinnedOverride() = std::move(pins);
}

// Checks structure and types only and throws json exceptions on a mismatch. Whether the values are
// acceptable is decided later, by selectedFiles and ensure.
RaruraVavV3Assets::Manifest RaruraVavV3Assets::Manifest::decode(std::string_view text) {
    json root = json::parse(text);
    Manifest manifest;
    manifest.schemaVersion = integerMember(root, "schema_version");
    manifest.language = stringMember(root, "language");
    const json& base = member(root, "base");
    manifest.base.repoId = stringMember(base, "repo_id");
    manifest.base.revision = stringMember(base, "revision");
    manifest.base.directory = stringMember(base, "directory");
    for (const json& model : arrayMember(base, "models")) {
        if (!model.is_string()) throw json::type_error::create(302, "model name is not a string", &model);
        manifest.base.models.push_back(model.get<std::string>());
    }
    for (const json& entry : arrayMember(root, "files"))
        manifest.files.push_back(
            File{stringMember(entry, "path"), integerMember(entry, "bytes"), stringMember(entry, "sha256")});
    return manifest;
}

// Size, oid and lfs may be absent and then stay unset, but a key that is present must have the
// right type or the whole list is rejected.
std::vector<RaruraVavV3Assets::TreeFile> RaruraVavV3Assets::TreeFile::decodeList(std::string_view text) {
    json root = json::parse(text);
    if (!root.is_array()) throw json::type_error::create(302, "expected a JSON array", &root);
    std::vector<TreeFile> files;
    for (const json& entry : root) {
        TreeFile file;
        file.type = stringMember(entry, "type");
        file.path = stringMember(entry, "path");
        if (entry.contains("size")) file.size = integerMember(entry, "size");
        if (entry.contains("oid")) file.oid = stringMember(entry, "oid");
        if (entry.contains("lfs")) file.lfs = LFS{stringMember(member(entry, "lfs"), "oid")};
        files.push_back(std::move(file));
    }
    return files;
}

// Writes the same keys that decodeList reads. Unset fields are left out rather than written as
// null, because decodeList would throw on a null.
std::string RaruraVavV3Assets::TreeFile::encodeList(const std::vector<TreeFile>& files) {
    json root = json::array();
    for (const TreeFile& file : files) {
        json entry = {{"type", file.type}, {"path", file.path}};
        if (file.size) entry["size"] = *file.size;
        if (file.oid) entry["oid"] = *file.oid;
        if (file.lfs) entry["lfs"] = {{"oid", file.lfs->oid}};
        root.push_back(std::move(entry));
    }
    return root.dump();
}

const std::set<std::string>& RaruraVavV3Assets::originalBaseModels() {
    static const std::set<std::string> models = {"KokoroAlbert",  "KokoroPostAlbert", "KokoroAlignment",
                                                 "KokoroProsody", "KokoroNoise_v2",   "KokoroVocoder",
                                                 "KokoroTail"};
    return models;
}

void RaruraVavV3Assets::validateVariant(RaruraVavVariant variant) {
    if (variant == RaruraVavVariant::spanish || variant == RaruraVavVariant::french)
        throw RaruraVavError::inputProcessingFailed("ANE-v3 currently supports English, Japanese and Mandarin");
}

std::string RaruraVavV3Assets::languageCode(RaruraVavVariant variant) {
    switch (variant) {
    case RaruraVavVariant::english:
        return "en";
    case RaruraVavVariant::mandarin:
        return "zh";
    case RaruraVavVariant::japanese:
        return "ja";
    case RaruraVavVariant::spanish:
        return "es";
    case RaruraVavVariant::french:
        return "fr";
    }
    return "en";
}

// English sits at the top of the folder and the others below it: "ANE-v3" against "ANE-v3/ja".
std::string RaruraVavV3Assets::prefix(RaruraVavVariant variant) {
    if (variant == RaruraVavVariant::english) return "ANE-v3";
    return "ANE-v3/" + languageCode(variant);
}

// The revision is part of the path, so a new pin starts an empty folder and never mixes with files
// of the previous one. The shared cache directory is only asked for when the caller passes none.
fs::path RaruraVavV3Assets::cacheDirectory(RaruraVavVariant variant, const std::optional<fs::path>& directory) {
    fs::path base = directory ? *directory : TtsCacheDirectory::ensure() / "Models";
    return base / "kokoro-82m-coreml" / "ANE-v3" / pins().v3Revision / languageCode(variant);
}

// A path is used both in a download address and below the cache folder. A leading slash would make
// the filesystem join drop the root, ".." would climb out of it, and '?', '#' or '%' would change
// the meaning of the address.
void RaruraVavV3Assets::validatePath(std::string_view path) {
    bool unsafe = path.empty() || path.front() == '/' || path.find_first_of("\\?#%") != std::string_view::npos;
    if (!unsafe) {
        std::size_t start = 0;
        while (true) {
            // The pieces between slashes are checked one by one. Both "a//b" and "a/" fail on an
            // empty piece, while "a..b" passes because only a whole piece equal to ".." is
            // refused.
            std::size_t end = path.find('/', start);
            std::string_view piece =
                path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (piece.empty() || piece == "." || piece == "..") {
                unsafe = true;
                break;
            }
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    if (unsafe) throw RaruraVavError::downloadFailed("Unsafe asset path: " + std::string(path));
}

std::string RaruraVavV3Assets::remoteURL(std::string_view path, std::string_view revision) {
    validatePath(path);
    // Download addresses name the repository as written: no repository
    // override may redirect a pinned file elsewhere.
    std::string text = ModelRegistry::baseURL() + "/" + std::string(repositoryId) + "/resolve/" +
                       std::string(revision) + "/" + std::string(path);
    if (!platform::net::URL::parse(text)) throw RaruraVavError::downloadFailed("Invalid asset URL");
    return text;
}

std::string RaruraVavV3Assets::fetch(std::string_view path, std::string_view revision, std::stop_token stopToken) {
    // The dereference relies on remoteURL, which throws unless the same text parses.
    auto url = platform::net::URL::parse(remoteURL(path, revision));
    return ModelHub::fetchFile(*url, "Kokoro ANE-v3 " + std::string(path), 4, 1.0, stopToken);
}

// Picks the manifest entries to download. Completeness is judged before the vocoder choice, so a
// manifest without the fast packages fails even when they are not wanted.
std::vector<RaruraVavV3Assets::File> RaruraVavV3Assets::selectedFiles(const Manifest& manifest, bool fastVocoder) {
    if (manifest.schemaVersion != 1) throw RaruraVavError::downloadFailed("Unsupported v3 manifest");
    // Covers every entry, including those that the selection below drops.
    for (const File& file : manifest.files) validatePath(file.path);

    std::vector<File> candidates;
    for (const File& file : manifest.files) {
        const std::string& path = file.path;
        // Takes files inside a package, such as "fast/KokoroAlbert_32.mlpackage/Manifest.json",
        // but not a loose "fast/notes.txt". Voice packs count only at the top level.
        bool packageFile = (path.starts_with("fast/") || path.starts_with("decoder/")) &&
                           path.find(".mlpackage/") != std::string::npos;
        bool topLevelVoice = path.find('/') == std::string::npos && path.ends_with(".bin");
        if (packageFile || path == "fast/native-source.json" || path == "vocab.json" || topLevelVoice)
            candidates.push_back(file);
    }

    std::set<std::string> paths;
    // A path listed twice could carry two different digests for one local file, so a duplicate
    // rejects the manifest.
    for (const File& file : candidates)
        if (!paths.insert(file.path).second) throw RaruraVavError::downloadFailed("Incomplete v3 manifest");
    static const char* const requiredPackages[] = {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64",
                                                   "fast/KokoroSourceGenerator", "decoder/KokoroDecoderPre_120",
                                                   "decoder/KokoroDecoderPre_200"};
    bool complete = paths.contains("fast/native-source.json");
    // A package counts as present when its Manifest.json is listed; its other files are taken as
    // the manifest gives them.
    for (const char* name : requiredPackages)
        complete = complete && paths.contains(std::string(name) + ".mlpackage/Manifest.json");
    if (!complete) throw RaruraVavError::downloadFailed("Incomplete v3 manifest");

    if (fastVocoder) return candidates;
    std::vector<File> kept;
    // Without the fast vocoder, the decoder packages, the source generator and its description are
    // dropped. The KokoroAlbert packages, vocabulary and voices stay.
    for (File& file : candidates) {
        if (file.path.starts_with("decoder/") || file.path.starts_with("fast/KokoroSourceGenerator.mlpackage/") ||
            file.path == "fast/native-source.json")
            continue;
        kept.push_back(std::move(file));
    }
    return kept;
}

std::string RaruraVavV3Assets::basePackagePrefix(std::string_view directory, std::string_view model) {
    std::string folder(model);
    if (folder == "KokoroProsody" || folder == "KokoroTail") folder += "_v2";
    bool compiled = folder == "KokoroProsody_v2" || folder == "KokoroTail_v2" ||
                    (directory == "ANE-zh" && folder == "KokoroNoise_v2");
    return std::string(directory) + "/" + folder + (compiled ? ".mlmodelc/" : ".mlpackage/");
}

// Returns the listing entries of the base packages, from the saved index if it decodes and from
// the hub otherwise. Both sources pass through the same filter, path check and completeness check.
std::vector<RaruraVavV3Assets::TreeFile> RaruraVavV3Assets::baseIndex(const Manifest& manifest, const fs::path& root,
                                                                      std::stop_token stopToken) {
    const fs::path indexFile = root / "base-index-v3.json";
    std::optional<std::vector<TreeFile>> listing;
    if (auto cached = readWhole(indexFile)) {
        try {
            listing = TreeFile::decodeList(*cached);
        } catch (const json::exception&) {
            // A damaged index only costs a fresh listing.
        }
    }

    if (!listing) {
        const std::string revision = pins().baseRevision;
        std::optional<platform::net::URL> page = ModelRegistry::apiModels(
            repositoryId, "tree/" + revision + "/" + manifest.base.directory + "?recursive=true&limit=1000");
        // Continuation pages must stay on this repository's listing endpoint.
        const std::string allowedPrefix = ModelRegistry::baseURL() + "/api/models/" + std::string(repositoryId) + "/";
        std::set<std::string> visited;
        listing.emplace();
        while (page) {
            // A next link that leads back to an earlier page would otherwise keep the loop running
            // forever.
            if (!visited.insert(page->absoluteString()).second)
                throw RaruraVavError::downloadFailed("Repeated asset listing page");
            auto answer = ModelHub::fetchWithAuth(*page, stopToken);
            if (answer.response.statusCode != 200)
                throw RaruraVavError::downloadFailed("Unable to list pinned base packages");
            for (TreeFile& entry : TreeFile::decodeList(answer.data)) listing->push_back(std::move(entry));
            // An absent next link ends the loop. The allowed prefix ends in a slash, so a
            // repository whose name only begins the same way does not match.
            page = HFClient::nextPageURL(answer.response);
            if (page && !page->absoluteString().starts_with(allowedPrefix))
                throw RaruraVavError::downloadFailed("Invalid pagination URL");
        }
    }

    std::vector<std::string> prefixes;
    for (const std::string& model : manifest.base.models)
        prefixes.push_back(basePackagePrefix(manifest.base.directory, model));

    std::vector<TreeFile> selected;
    // Selected entries are moved out, so the listing must not be read after this loop.
    for (TreeFile& entry : *listing) {
        if (entry.type != "file") continue;
        if (std::any_of(prefixes.begin(), prefixes.end(),
                        [&](const std::string& prefix) { return entry.path.starts_with(prefix); }))
            selected.push_back(std::move(entry));
    }
    for (const TreeFile& entry : selected) validatePath(entry.path);

    static const char* const compiledFiles[] = {"coremldata.bin", "model.mil", "weights/weight.bin"};
    static const char* const packageFiles[] = {"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                               "Data/com.apple.CoreML/weights/weight.bin"};
    for (const std::string& prefix : prefixes) {
        // Both lists must have the same length: arrays of different sizes would decay to pointers
        // here, and the loop below could not run over them.
        const auto& required = prefix.ends_with(".mlmodelc/") ? compiledFiles : packageFiles;
        for (const char* name : required) {
            std::string wanted = prefix + name;
            if (std::none_of(selected.begin(), selected.end(),
                             [&](const TreeFile& entry) { return entry.path == wanted; }))
                throw RaruraVavError::downloadFailed("Pinned base packages are incomplete");
        }
    }

    // Reached only after the completeness check, so a partial listing is not saved for later runs.
    writeAtomically(TreeFile::encodeList(selected), indexFile);
    return selected;
}

// The cheap size test comes first and spares hashing a truncated file.
bool RaruraVavV3Assets::matches(std::string_view bytes, const File& file) {
    if (static_cast<std::int64_t>(bytes.size()) != file.bytes) return false;
    return sha256Hex(bytes) == file.sha256;
}

// Git computes a blob's id over a header followed by the content, so the five bytes "hello" become
// "blob 5", a zero byte and "hello". The zero is pushed as a character because a C string would
// end at it.
std::string RaruraVavV3Assets::gitBlob(std::string_view bytes) {
    std::string blob = "blob " + std::to_string(bytes.size());
    blob.push_back('\0');
    blob.append(bytes);
    return blob;
}

// An entry without a size, or with neither kind of id, can never match.
bool RaruraVavV3Assets::matches(std::string_view bytes, const TreeFile& treeFile) {
    if (!treeFile.size || *treeFile.size != static_cast<std::int64_t>(bytes.size())) return false;
    // For an LFS file the plain oid identifies the small pointer file, while the lfs oid is the
    // SHA-256 of the real content, so it has to be consulted first.
    if (treeFile.lfs) return sha256Hex(bytes) == treeFile.lfs->oid;
    if (!treeFile.oid) return false;
    auto digest = platform::crypto::Digest::sha1();
    digest.update(gitBlob(bytes));
    return digest.finishHex() == *treeFile.oid;
}

// The inner file is required as well, so an empty folder does not count as a compiled model.
bool RaruraVavV3Assets::isCompiledBundle(const fs::path& folder) {
    std::error_code error;
    return fs::is_directory(folder, error) && fs::exists(folder / "coremldata.bin", error);
}

// Leaves a good local copy alone and otherwise downloads, checks and stores the file. The
// callbacks run before this returns, so callers may capture locals by reference.
void RaruraVavV3Assets::ensureFile(const std::string& path, const fs::path& root,
                                   const std::function<std::string()>& fetch,
                                   const std::function<bool(std::string_view)>& matches, std::stop_token stopToken) {
    checkCancelled(stopToken);
    if (auto package = path.find(".mlpackage/"); package != std::string::npos) {
        // Once the compiled bundle exists, its source package is no longer needed. For
        // "fast/KokoroAlbert_32.mlpackage/Manifest.json" this looks for
        // "fast/KokoroAlbert_32.mlmodelc" under the root.
        if (isCompiledBundle(root / (path.substr(0, package) + ".mlmodelc"))) return;
    }
    const fs::path local = root / path;
    if (auto bytes = readWhole(local); bytes && matches(*bytes)) return;
    std::string fetched = fetch();
    // Checked before writing, so a bad download never replaces what is on disk.
    if (!matches(fetched)) throw RaruraVavError::downloadFailed("Checksum mismatch: " + path);
    fs::create_directories(local.parent_path());
    writeAtomically(fetched, local);
}

// The name goes into file paths and download addresses, so only digits, lowercase letters and
// underscores pass, which rules out slashes and dots. "jf_alpha" is accepted for Japanese and
// refused for English.
void RaruraVavV3Assets::validateVoice(const std::string& voice, RaruraVavVariant variant) {
    std::vector<std::string_view> prefixes;
    switch (variant) {
    case RaruraVavVariant::english:
        prefixes = {"af_", "am_", "bf_", "bm_"};
        break;
    case RaruraVavVariant::mandarin:
        prefixes = {"zf_", "zm_"};
        break;
    case RaruraVavVariant::japanese:
        prefixes = {"jf_", "jm_"};
        break;
    default:
        throw RaruraVavError::invalidVoicePack("Unsupported ANE-v3 language");
    }
    bool knownPrefix = std::any_of(prefixes.begin(), prefixes.end(),
                                   [&](std::string_view prefix) { return voice.starts_with(prefix); });
    bool plain = std::all_of(voice.begin(), voice.end(),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_'; });
    if (!knownPrefix || !plain)
        throw RaruraVavError::invalidVoicePack("Voice '" + voice + "' does not belong to " +
                                               std::string(RaruraVavVariants::rawValue(variant)));
}

// Requires the exact pack size and finite numbers, reading each word as a little-endian float.
bool RaruraVavV3Assets::validVoiceData(std::string_view bytes) {
    if (bytes.size() != voiceBytes) return false;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + offset, 4);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
        // All exponent bits set means infinity or NaN. 1.0 is 0x3f800000 and passes; 0x7fc00000 is
        // a NaN and fails.
        if ((word & 0x7f800000u) == 0x7f800000u) return false;
    }
    return true;
}

// Converts the JSON form, an object with rows keyed "1" to "510", into the same binary layout that
// validVoiceData expects. Keys beyond those rows are ignored.
std::string RaruraVavV3Assets::decodeEnglishVoice(std::string_view text) {
    json root = json::parse(text);
    if (!root.is_object()) throw json::type_error::create(302, "expected a JSON object", &root);
    std::string pack;
    pack.reserve(voiceBytes);
    for (std::size_t row = 1; row <= voiceRows; ++row) {
        auto found = root.find(std::to_string(row));
        auto invalid = [&] {
            return RaruraVavError::invalidVoicePack("Invalid English voice row " + std::to_string(row));
        };
        if (found == root.end() || !found->is_array() || found->size() != voiceColumns) throw invalid();
        for (const json& value : *found) {
            if (!value.is_number()) throw json::type_error::create(302, "voice value is not a number", &value);
            float number = value.get<float>();
            // A number such as 1e300 is valid JSON but becomes infinity as a float.
            if (!std::isfinite(number)) throw invalid();
            std::uint32_t word = std::bit_cast<std::uint32_t>(number);
            // Emits the lowest byte first on any host: 1.0, or 0x3f800000, becomes 00 00 80 3f.
            for (int shift = 0; shift < 32; shift += 8) pack.push_back(static_cast<char>((word >> shift) & 0xff));
        }
    }
    return pack;
}

// Looks for a usable pack at the root, where the manifest's voices land, then in "voices/", and
// downloads only if neither passes. A damaged copy at the root is passed over, since downloads go
// to "voices/".
fs::path RaruraVavV3Assets::ensureVoice(const std::string& voice, RaruraVavVariant variant, const fs::path& root,
                                        std::stop_token stopToken) {
    validateVoice(voice, variant);
    for (const fs::path& candidate : {root / (voice + ".bin"), root / "voices" / (voice + ".bin")}) {
        if (auto bytes = readWhole(candidate); bytes && validVoiceData(*bytes)) return candidate;
    }
    const std::string revision = pins().baseRevision;
    std::string bytes;
    if (variant == RaruraVavVariant::english) {
        // This voice is fetched as a ready binary pack; other English voices come as JSON and are
        // converted.
        if (voice == "af_heart")
            bytes = fetch("ANE/af_heart.bin", revision, stopToken);
        else
            bytes = decodeEnglishVoice(fetch("voices/" + voice + ".json", revision, stopToken));
    } else if (variant == RaruraVavVariant::mandarin) {
        bytes = fetch("ANE-zh/voices/" + voice + ".bin", revision, stopToken);
    } else {
        bytes = fetch("ANE-ja/voices/" + voice + ".bin", revision, stopToken);
    }
    if (!validVoiceData(bytes)) throw RaruraVavError::invalidVoicePack("Invalid downloaded voice size");
    fs::create_directories(root / "voices");
    fs::path destination = root / "voices" / (voice + ".bin");
    writeAtomically(bytes, destination);
    return destination;
}

// Returns the filled cache folder or throws at the first step that fails. Files already stored
// stay in place and are checked again on the next call.
fs::path RaruraVavV3Assets::ensure(RaruraVavVariant variant, std::optional<fs::path> directory, bool fastVocoder,
                                   std::stop_token stopToken) {
    validateVariant(variant);
    const Pins pinned = pins();
    const fs::path root = cacheDirectory(variant, directory);
    fs::create_directories(root);

    const std::string pinnedDigest = manifestDigest(variant, pinned);
    std::string content = readWhole(root / "manifest.json").value_or(std::string());
    if (sha256Hex(content) != pinnedDigest) {
        content = fetch(prefix(variant) + "/manifest.json", pinned.v3Revision, stopToken);
        // From here on the content matches the pin, whether it came from disk or from the hub.
        if (sha256Hex(content) != pinnedDigest)
            throw RaruraVavError::downloadFailed("Invalid pinned v3 manifest checksum");
    }

    const Manifest manifest = Manifest::decode(content);
    // Compared as a set, so neither order nor repeats in the manifest matter.
    const std::set<std::string> models(manifest.base.models.begin(), manifest.base.models.end());
    // The manifest must also fit this variant and the pinned base revision. Japanese shares the
    // "ANE" base folder with English; only Mandarin uses "ANE-zh".
    if (manifest.language != languageCode(variant) || manifest.base.repoId != repositoryId ||
        manifest.base.revision != pinned.baseRevision ||
        manifest.base.directory != (variant == RaruraVavVariant::mandarin ? "ANE-zh" : "ANE") ||
        models != originalBaseModels())
        throw RaruraVavError::downloadFailed("Unexpected v3 checkpoint dependencies");

    const std::string v3Prefix = prefix(variant);
    for (const File& file : selectedFiles(manifest, fastVocoder)) {
        ensureFile(
            file.path, root, [&] { return fetch(v3Prefix + "/" + file.path, pinned.v3Revision, stopToken); },
            [&](std::string_view bytes) { return matches(bytes, file); }, stopToken);
    }

    // Counts the folder name and its slash. With "ANE" that is 4, so
    // "ANE/KokoroAlbert.mlpackage/Manifest.json" is stored as
    // "base/KokoroAlbert.mlpackage/Manifest.json", and local paths do not depend on the base
    // folder's name. The download still uses the full path.
    const std::size_t directoryLength = manifest.base.directory.size() + 1;
    for (const TreeFile& entry : baseIndex(manifest, root, stopToken)) {
        ensureFile(
            "base/" + entry.path.substr(directoryLength), root,
            [&] { return fetch(entry.path, pinned.baseRevision, stopToken); },
            [&](std::string_view bytes) { return matches(bytes, entry); }, stopToken);
    }

    // The English vocabulary comes from the base revision and has its own pinned size and digest.
    // For the other variants a vocab.json can only arrive through the manifest's files.
    if (variant == RaruraVavVariant::english) {
        auto accepted = [&](std::string_view bytes) {
            return static_cast<std::int64_t>(bytes.size()) == pinned.englishVocabBytes &&
                   sha256Hex(bytes) == pinned.englishVocabSHA256;
        };
        auto local = readWhole(root / "vocab.json");
        if (!local || !accepted(*local)) {
            std::string vocab = fetch("ANE/vocab.json", pinned.baseRevision, stopToken);
            if (!accepted(vocab)) throw RaruraVavError::downloadFailed("Invalid English vocab checksum");
            writeAtomically(vocab, root / "vocab.json");
        }
    }

    // Only the default voice is made ready here; another one takes its own ensureVoice call with
    // the returned folder.
    ensureVoice(std::string(RaruraVavVariants::defaultVoice(variant)), variant, root, stopToken);
    // Written last: a manifest in place marks a run that finished.
    writeAtomically(content, root / "manifest.json");
    return root;
}

} // namespace korvane
