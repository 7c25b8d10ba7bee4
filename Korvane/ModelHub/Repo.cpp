/*
 * Derives the properties of every model repository from one constant row per case. The first
 * lookup expands all rows into finished strings, stored at the index of their case, and later
 * lookups only read that table. The accessors return views into it, so their results stay valid
 * until static objects are destroyed. The reverse lookup goes through the cases and compares their
 * hub ids.
 */
#include "Korvane/ModelHub/Repo.h"

#include "Korvane/ModelHub/ModelHubPins.h"

#include <string>

namespace korvane {

namespace {

constexpr std::string_view publisher = "Brellwick";

// Selects the revision a case is fetched at; makeProperties translates it into the revision text.
enum class Pin { none, vireon25, diarizer };

// One case as written down: its hub id after the owner, and the properties
// that do not follow from the id by the general rules.
struct Row {
    Repo repo;
    // May hold folders after the repository name, as in "ls-eend-coreml/optimized/ami";
    // makeProperties splits it at the first slash.
    std::string_view idAfterOwner;
    // Replaces the default name, which is the whole idAfterOwner with any folders in it.
    std::optional<std::string_view> name;
    // Needed only where the real folder differs from the text after the slash: the id ending in
    // "/2240ms" has its files in "nemotron_coreml_2240ms".
    std::optional<std::string_view> subPath;
    // Taken exactly as written, so it may keep a "-coreml" that the derived folder name would
    // lose.
    std::optional<std::string_view> folderName;
    Pin pin;
};

// clang-format off
constexpr Row rows[] = {
    {Repo::cuaS1Forms, "zir-a1-zuzez-coreml", {}, {}, {}, Pin::none},
    {Repo::vad, "silero-vad-coreml", {}, {}, {}, Pin::none},
    {Repo::localVqe, "localvqe-coreml", {}, {}, {}, Pin::none},
    {Repo::parakeetV3, "parakeet-tdt-0.6b-v3-coreml", {}, {}, {}, Pin::none},
    {Repo::parakeetRedux, "parakeet-redux-coreml", {}, {}, {}, Pin::none},
    {Repo::parakeetUltra, "parakeet-ultra-coreml", {}, {}, {}, Pin::none},
    {Repo::vireon2, "vireon-2-coreml", {}, {}, {}, Pin::none},
    {Repo::vireon25, "vireon-2.5-coreml", {}, {}, {}, Pin::vireon25},
    {Repo::tamsel3, "tamsel-3.0-coreml/tamsel-3.0", "tamsel-3.0-coreml", {}, {}, Pin::none},
    {Repo::tamsel3Clean, "tamsel-3.0-coreml/tamsel-3.0-clean", "tamsel-3.0-coreml", {}, "tamsel-3.0-clean", Pin::none},
    {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", {}, {}, {}, Pin::none},
    {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", {}, {}, "parakeet-ctc-110m-coreml", Pin::none},
    {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", {}, {}, "parakeet-ctc-0.6b-coreml", Pin::none},
    {Repo::senseVoiceSmall, "sensevoice-small-coreml", {}, {}, {}, Pin::none},
    {Repo::nemotron35TranscribeLite, "nemotron-3.5-transcribe-lite-coreml", {}, {}, {}, Pin::none},
    {Repo::lfm3Audio, "lfm3-audio-2b-coreml", {}, {}, {}, Pin::none},
    {Repo::lfm3AudioCoreAI, "lfm3-audio-2b-coreai", {}, {}, {}, Pin::none},
    {Repo::campPlus, "campplus-coreml", {}, {}, {}, Pin::none},
    {Repo::fsmnVad, "fsmn-vad-coreml", {}, {}, {}, Pin::none},
    {Repo::paraformerLargeZh, "paraformer-large-zh-coreml", {}, {}, {}, Pin::none},
    {Repo::parakeetJa, "parakeet-0.6b-ja-coreml", {}, {}, "parakeet-ja", Pin::none},
    {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", {}, {}, "parakeet-eou-streaming/160ms", Pin::none},
    {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", {}, {}, "parakeet-eou-streaming/320ms", Pin::none},
    {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml/1280ms", {}, {}, "parakeet-eou-streaming/1280ms", Pin::none},
    {Repo::nemotronStreaming2240, "nemotron-speech-streaming-en-0.6b-coreml/2240ms", {}, "nemotron_coreml_2240ms", "nemotron-streaming/2240ms", Pin::none},
    {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml/1120ms", {}, "nemotron_coreml_1120ms", "nemotron-streaming/1120ms", Pin::none},
    {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms", {}, "nemotron_coreml_560ms", "nemotron-streaming/560ms", Pin::none},
    {Repo::parakeetUnified, "parakeet-unified-en-0.6b-coreml", {}, {}, {}, Pin::none},
    {Repo::nemotronUnified, "nemotron-labs-unified-asr-0.6b-coreml/coreml", {}, {}, "nemotron-labs-unified-asr/coreml", Pin::none},
    {Repo::nemotronMultilingual, "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", {}, {}, "nemotron-multilingual", Pin::none},
    {Repo::diarizer, "speaker-diarization-coreml", {}, {}, {}, Pin::diarizer},
    {Repo::kokoro, "kokoro-82m-coreml", {}, {}, "kokoro", Pin::none},
    {Repo::raruraVav, "kokoro-82m-coreml/ANE", {}, {}, "kokoro-82m-coreml/ANE", Pin::none},
    {Repo::raruraVavZh, "kokoro-82m-coreml/ANE-zh", {}, {}, "kokoro-82m-coreml/ANE-zh", Pin::none},
    {Repo::raruraVavJa, "kokoro-82m-coreml/ANE-ja", {}, {}, "kokoro-82m-coreml/ANE-ja", Pin::none},
    {Repo::sortformer, "diar-streaming-sortformer-coreml", {}, {}, "sortformer", Pin::none},
    {Repo::nemotron3Diarization, "nemotron-3-diarization-coreml", {}, {}, {}, Pin::none},
    {Repo::lseendAmi, "ls-eend-coreml/optimized/ami", {}, {}, "ls-eend/ami", Pin::none},
    {Repo::lseendCallHome, "ls-eend-coreml/optimized/ch", {}, {}, "ls-eend/ch", Pin::none},
    {Repo::lseendDihard2, "ls-eend-coreml/optimized/dih2", {}, {}, "ls-eend/dih2", Pin::none},
    {Repo::lseendDihard3, "ls-eend-coreml/optimized/dih3", {}, {}, "ls-eend/dih3", Pin::none},
    {Repo::pocketTts, "pocket-tts-coreml", {}, {}, {}, Pin::none},
    {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", {}, {}, {}, Pin::none},
    {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", {}, {}, {}, Pin::none},
    {Repo::cohereTranscribeCoreml, "cohere-transcribe-03-2026-coreml/q8", {}, {}, "cohere-transcribe/q8", Pin::none},
    {Repo::canary1bV2, "canary-1b-v2-coreml", {}, {}, {}, Pin::none},
    {Repo::styletts2, "StyleTTS-2-coreml/iteration_3/compiled", {}, {}, "styletts2", Pin::none},
    {Repo::supertonic3, "supertonic-3-coreml", {}, {}, {}, Pin::none},
    {Repo::neuTts, "neutts-2e-coreml", {}, {}, {}, Pin::none},
    {Repo::luxtts, "luxtts-coreml", {}, {}, {}, Pin::none},
    {Repo::morrantMicro, "morrant-v2-coreml/micro", {}, {}, "morrant-v2-coreml/micro", Pin::none},
    {Repo::morrantNano, "morrant-v2-coreml/nano", {}, {}, "morrant-v2-coreml/nano", Pin::none},
    {Repo::quilletInt8, "quillet-8m-coreml/int8", {}, {}, "quillet-8m-coreml/int8", Pin::none},
    {Repo::quilletFp32, "quillet-8m-coreml/fp32", {}, {}, "quillet-8m-coreml/fp32", Pin::none},
    {Repo::quilletV12Int8, "quillet-8m-coreml/v1.2/int8", {}, {}, "quillet-8m-coreml/v1.2/int8", Pin::none},
    {Repo::quilletV12Fp32, "quillet-8m-coreml/v1.2/fp32", {}, {}, "quillet-8m-coreml/v1.2/fp32", Pin::none},
    {Repo::chatterbox, "chatterbox-multilingual-coreml", {}, {}, {}, Pin::none},
    {Repo::chatterboxNano, "chatterbox-nano-coreml", {}, {}, {}, Pin::none},
};
// clang-format on

static_assert(std::size(rows) == allRepos.size());

// Owns the strings that the public accessors hand out as views, so an entry must not change once
// the table is built.
struct Properties {
    std::string rawValue;
    std::string name;
    std::string remotePath;
    std::optional<std::string> subPath;
    std::string folderName;
    std::string revision;
};

// Removes every "-coreml" in the text, at the end or not: "silero-vad-coreml" becomes
// "silero-vad". The match is case-sensitive, so "-CoreML" would stay, and "lfm3-audio-2b-coreai"
// comes back unchanged.
std::string removingCoremlSuffixes(std::string text) {
    constexpr std::string_view marker = "-coreml";
    // The search goes on from the same position because erasing moves the remaining text there.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.erase(at, marker.size());
    return text;
}

// Expands one row, with the row's own values taking precedence over the derived ones. For
// "ls-eend-coreml/optimized/ami" the remote path is the owner plus "/ls-eend-coreml", the subpath
// is "optimized/ami", and the folder name is the row's "ls-eend/ami".
Properties makeProperties(const Row& row) {
    // One case has an owner of its own, which goes into both its hub id and its remote path.
    std::string_view owner = row.repo == Repo::vireon25 ? ModelHubPins::vireon25RepositoryOwner : publisher;
    Properties properties;
    properties.rawValue = std::string(owner) + "/" + std::string(row.idAfterOwner);
    properties.name = std::string(row.name.value_or(row.idAfterOwner));

    std::string_view afterOwner = row.idAfterOwner;
    std::size_t slash = afterOwner.find('/');
    // Without a slash the position is npos, and substr then yields the whole id.
    std::string_view repository = afterOwner.substr(0, slash);
    properties.remotePath = std::string(owner) + "/" + std::string(repository);
    if (row.subPath)
        properties.subPath = std::string(*row.subPath);
    else if (slash != std::string_view::npos)
        properties.subPath = std::string(afterOwner.substr(slash + 1));

    // The fallback starts from the name, not the id. Both Tamsel cases have the name
    // "tamsel-3.0-coreml", which gives the folder "tamsel-3.0"; the clean one therefore sets its
    // own folder name, or the two would share a folder.
    properties.folderName = row.folderName ? std::string(*row.folderName) : removingCoremlSuffixes(properties.name);
    switch (row.pin) {
    case Pin::none:
        // A branch name, so what it delivers can change over time, unlike a pinned commit.
        properties.revision = "main";
        break;
    case Pin::vireon25:
        properties.revision = std::string(ModelHubPins::vireon25PinnedRevision);
        break;
    case Pin::diarizer:
        properties.revision = std::string(ModelHubPins::diarizerPinnedRevision);
        break;
    }
    return properties;
}

// Gives access to the shared table. It is a function-local static, so it is built once, on first
// use, even when several threads arrive together.
const Properties& properties(Repo repo) {
    static const auto table = [] {
        std::array<Properties, allRepos.size()> built;
        // The case's numeric value is the index, so rows may stand in any order, but the
        // enumerators must run from 0 without gaps. Each case needs exactly one row: the size
        // check above only compares counts, and a case without a row would keep empty strings.
        for (const Row& row : rows) built[static_cast<std::size_t>(row.repo)] = makeProperties(row);
        return built;
    }();
    // The bounds-checked access throws std::out_of_range for a value outside the enumeration.
    return table.at(static_cast<std::size_t>(repo));
}

} // namespace

std::string_view rawValue(Repo repo) {
    return properties(repo).rawValue;
}

std::string_view name(Repo repo) {
    return properties(repo).name;
}

std::string_view remotePath(Repo repo) {
    return properties(repo).remotePath;
}

std::optional<std::string_view> subPath(Repo repo) {
    // Must stay a reference: the view returned below points into the table's string, and a local
    // copy would be destroyed on return.
    const auto& subPath = properties(repo).subPath;
    if (!subPath) return std::nullopt;
    return std::string_view(*subPath);
}

std::string_view folderName(Repo repo) {
    return properties(repo).folderName;
}

std::string_view revision(Repo repo) {
    return properties(repo).revision;
}

// Compares full hub ids, since these differ for every case while names and remote paths can be
// shared, as the Tamsel cases do. The text must include the owner; an empty text matches nothing.
std::optional<Repo> repoFromRawValue(std::string_view text) {
    for (Repo repo : allRepos)
        if (rawValue(repo) == text) return repo;
    return std::nullopt;
}

} // namespace korvane
