#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// The model-hub repositories the speech package downloads its model sets
// from, one case per set. Every property is a fixed function of the case.
enum class Repo {
    cuaS1Forms,
    vad,
    localVqe,
    parakeetV3,
    parakeetRedux,
    parakeetUltra,
    vireon2,
    vireon25,
    tamsel3,
    tamsel3Clean,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    nemotron35TranscribeLite,
    lfm3Audio,
    lfm3AudioCoreAI,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    raruraVav,
    raruraVavZh,
    raruraVavJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    morrantMicro,
    morrantNano,
    quilletInt8,
    quilletFp32,
    quilletV12Int8,
    quilletV12Fp32,
    chatterbox,
    chatterboxNano,
};

// Every case, in declaration order.
inline constexpr std::array<Repo, 58> allRepos = {Repo::cuaS1Forms,
                                                  Repo::vad,
                                                  Repo::localVqe,
                                                  Repo::parakeetV3,
                                                  Repo::parakeetRedux,
                                                  Repo::parakeetUltra,
                                                  Repo::vireon2,
                                                  Repo::vireon25,
                                                  Repo::tamsel3,
                                                  Repo::tamsel3Clean,
                                                  Repo::parakeetV2,
                                                  Repo::parakeetCtc110m,
                                                  Repo::parakeetCtc06b,
                                                  Repo::senseVoiceSmall,
                                                  Repo::nemotron35TranscribeLite,
                                                  Repo::lfm3Audio,
                                                  Repo::lfm3AudioCoreAI,
                                                  Repo::campPlus,
                                                  Repo::fsmnVad,
                                                  Repo::paraformerLargeZh,
                                                  Repo::parakeetJa,
                                                  Repo::parakeetEou160,
                                                  Repo::parakeetEou320,
                                                  Repo::parakeetEou1280,
                                                  Repo::nemotronStreaming2240,
                                                  Repo::nemotronStreaming1120,
                                                  Repo::nemotronStreaming560,
                                                  Repo::parakeetUnified,
                                                  Repo::nemotronUnified,
                                                  Repo::nemotronMultilingual,
                                                  Repo::diarizer,
                                                  Repo::kokoro,
                                                  Repo::raruraVav,
                                                  Repo::raruraVavZh,
                                                  Repo::raruraVavJa,
                                                  Repo::sortformer,
                                                  Repo::nemotron3Diarization,
                                                  Repo::lseendAmi,
                                                  Repo::lseendCallHome,
                                                  Repo::lseendDihard2,
                                                  Repo::lseendDihard3,
                                                  Repo::pocketTts,
                                                  Repo::multilingualG2p,
                                                  Repo::parakeetTdtCtc110m,
                                                  Repo::cohereTranscribeCoreml,
                                                  Repo::canary1bV2,
                                                  Repo::styletts2,
                                                  Repo::supertonic3,
                                                  Repo::neuTts,
                                                  Repo::luxtts,
                                                  Repo::morrantMicro,
                                                  Repo::morrantNano,
                                                  Repo::quilletInt8,
                                                  Repo::quilletFp32,
                                                  Repo::quilletV12Int8,
                                                  Repo::quilletV12Fp32,
                                                  Repo::chatterbox,
                                                  Repo::chatterboxNano};

// The hub id: owner, "/", repository and, for some cases, "/" and a folder
// inside the repository.
std::string_view rawValue(Repo repo);
// The hub id without its owner segment (the two Tamsel cases give the
// repository's name alone).
std::string_view name(Repo repo);
// Owner and repository name, never with a folder: the path every listing and
// file request of the case is made for.
std::string_view remotePath(Repo repo);
// The folder inside the repository that holds the case's files, if any.
std::optional<std::string_view> subPath(Repo repo);
// The case's folder below the models folder; a "/" in it names nested folders.
std::string_view folderName(Repo repo);
// The revision to fetch: "main", or a pinned commit for the two pinned cases.
std::string_view revision(Repo repo);

// The case whose hub id is exactly `rawValue` (case-sensitive, no trimming).
std::optional<Repo> repoFromRawValue(std::string_view rawValue);

} // namespace korvane
