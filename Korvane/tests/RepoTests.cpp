/*
 * Compares the repository list and its lookup functions with a table written out by hand, so a
 * changed id, path, folder or revision shows up as a failed row. One test walks the whole table in
 * both directions, from repository to text and from id back to repository. The others check
 * properties of the list itself: its size and order, distinct ids and folders, exact parsing and
 * which revisions are pinned. The last test does the same for the encoder precisions and their
 * file names.
 */
#include "Korvane/ModelHub/ModelHubPins.h"
#include "Korvane/ModelHub/ParakeetEncoderPrecision.h"
#include "Korvane/ModelHub/Repo.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

using korvane::Repo;

namespace {

// One expected row: the repository, its place in the list and the text each lookup function must
// return for it.
struct RepoRow {
    // Position in allRepos, so a row also fixes the declaration order.
    std::size_t index;
    Repo repo;
    // The full id, which repoFromRawValue must turn back into repo. It can carry a suffix for a
    // folder inside the repository.
    std::string rawValue;
    // Owner and repository without the folder suffix. Several rows can share it, as the three
    // parakeetEou rows do.
    std::string remotePath;
    // Folder inside the remote repository, or nullopt when the row names the repository as a
    // whole. It need not equal the suffix of the id: nemotronStreaming560 ends in "560ms", but its
    // folder is "nemotron_coreml_560ms".
    std::optional<std::string> subPath;
    // Folder name expected from folderName. It follows no single rule: parakeetV3 drops the
    // "-coreml" ending, parakeetCtc110m keeps it, and parakeetEou160 gets a parent folder of its
    // own. That is why the table spells it out.
    std::string folderName;
    // "main", or the pinned revision for vireon25 and diarizer.
    std::string revision;
};

// Builds the expected rows in the order of allRepos. A repository added to the list needs a row
// here at the same index, and the rows after it must be renumbered, or the table test fails.
std::vector<RepoRow> repositoryTable() {
    // The owner and the two pins are taken from ModelHubPins, so moving a pin needs no edit here.
    // The table therefore checks that the lookups use these constants, while the form of the pins
    // is checked by the test on pinned revisions.
    const std::string owner(korvane::ModelHubPins::vireon25RepositoryOwner);
    const std::string vireon25Pin(korvane::ModelHubPins::vireon25PinnedRevision);
    const std::string diarizerPin(korvane::ModelHubPins::diarizerPinnedRevision);
    // clang-format off
    return {
        {0, Repo::cuaS1Forms, "Brellwick/zir-a1-zuzez-coreml", "Brellwick/zir-a1-zuzez-coreml", std::nullopt, "zir-a1-zuzez", "main"},
        {1, Repo::vad, "Brellwick/silero-vad-coreml", "Brellwick/silero-vad-coreml", std::nullopt, "silero-vad", "main"},
        {2, Repo::localVqe, "Brellwick/localvqe-coreml", "Brellwick/localvqe-coreml", std::nullopt, "localvqe", "main"},
        {3, Repo::parakeetV3, "Brellwick/parakeet-tdt-0.6b-v3-coreml", "Brellwick/parakeet-tdt-0.6b-v3-coreml", std::nullopt, "parakeet-tdt-0.6b-v3", "main"},
        {4, Repo::parakeetRedux, "Brellwick/parakeet-redux-coreml", "Brellwick/parakeet-redux-coreml", std::nullopt, "parakeet-redux", "main"},
        {5, Repo::parakeetUltra, "Brellwick/parakeet-ultra-coreml", "Brellwick/parakeet-ultra-coreml", std::nullopt, "parakeet-ultra", "main"},
        {6, Repo::vireon2, "Brellwick/vireon-2-coreml", "Brellwick/vireon-2-coreml", std::nullopt, "vireon-2", "main"},
        {7, Repo::vireon25, owner + "/vireon-2.5-coreml", owner + "/vireon-2.5-coreml", std::nullopt, "vireon-2.5", vireon25Pin},
        {8, Repo::tamsel3, "Brellwick/tamsel-3.0-coreml/tamsel-3.0", "Brellwick/tamsel-3.0-coreml", "tamsel-3.0", "tamsel-3.0", "main"},
        {9, Repo::tamsel3Clean, "Brellwick/tamsel-3.0-coreml/tamsel-3.0-clean", "Brellwick/tamsel-3.0-coreml", "tamsel-3.0-clean", "tamsel-3.0-clean", "main"},
        {10, Repo::parakeetV2, "Brellwick/parakeet-tdt-0.6b-v2-coreml", "Brellwick/parakeet-tdt-0.6b-v2-coreml", std::nullopt, "parakeet-tdt-0.6b-v2", "main"},
        {11, Repo::parakeetCtc110m, "Brellwick/parakeet-ctc-110m-coreml", "Brellwick/parakeet-ctc-110m-coreml", std::nullopt, "parakeet-ctc-110m-coreml", "main"},
        {12, Repo::parakeetCtc06b, "Brellwick/parakeet-ctc-0.6b-coreml", "Brellwick/parakeet-ctc-0.6b-coreml", std::nullopt, "parakeet-ctc-0.6b-coreml", "main"},
        {13, Repo::senseVoiceSmall, "Brellwick/sensevoice-small-coreml", "Brellwick/sensevoice-small-coreml", std::nullopt, "sensevoice-small", "main"},
        {14, Repo::nemotron35TranscribeLite, "Brellwick/nemotron-3.5-transcribe-lite-coreml", "Brellwick/nemotron-3.5-transcribe-lite-coreml", std::nullopt, "nemotron-3.5-transcribe-lite", "main"},
        {15, Repo::lfm3Audio, "Brellwick/lfm3-audio-2b-coreml", "Brellwick/lfm3-audio-2b-coreml", std::nullopt, "lfm3-audio-2b", "main"},
        {16, Repo::lfm3AudioCoreAI, "Brellwick/lfm3-audio-2b-coreai", "Brellwick/lfm3-audio-2b-coreai", std::nullopt, "lfm3-audio-2b-coreai", "main"},
        {17, Repo::campPlus, "Brellwick/campplus-coreml", "Brellwick/campplus-coreml", std::nullopt, "campplus", "main"},
        {18, Repo::fsmnVad, "Brellwick/fsmn-vad-coreml", "Brellwick/fsmn-vad-coreml", std::nullopt, "fsmn-vad", "main"},
        {19, Repo::paraformerLargeZh, "Brellwick/paraformer-large-zh-coreml", "Brellwick/paraformer-large-zh-coreml", std::nullopt, "paraformer-large-zh", "main"},
        {20, Repo::parakeetJa, "Brellwick/parakeet-0.6b-ja-coreml", "Brellwick/parakeet-0.6b-ja-coreml", std::nullopt, "parakeet-ja", "main"},
        {21, Repo::parakeetEou160, "Brellwick/parakeet-realtime-eou-120m-coreml/160ms", "Brellwick/parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms", "main"},
        {22, Repo::parakeetEou320, "Brellwick/parakeet-realtime-eou-120m-coreml/320ms", "Brellwick/parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms", "main"},
        {23, Repo::parakeetEou1280, "Brellwick/parakeet-realtime-eou-120m-coreml/1280ms", "Brellwick/parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms", "main"},
        {24, Repo::nemotronStreaming2240, "Brellwick/nemotron-speech-streaming-en-0.6b-coreml/2240ms", "Brellwick/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms", "main"},
        {25, Repo::nemotronStreaming1120, "Brellwick/nemotron-speech-streaming-en-0.6b-coreml/1120ms", "Brellwick/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms", "main"},
        {26, Repo::nemotronStreaming560, "Brellwick/nemotron-speech-streaming-en-0.6b-coreml/560ms", "Brellwick/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms", "main"},
        {27, Repo::parakeetUnified, "Brellwick/parakeet-unified-en-0.6b-coreml", "Brellwick/parakeet-unified-en-0.6b-coreml", std::nullopt, "parakeet-unified-en-0.6b", "main"},
        {28, Repo::nemotronUnified, "Brellwick/nemotron-labs-unified-asr-0.6b-coreml/coreml", "Brellwick/nemotron-labs-unified-asr-0.6b-coreml", "coreml", "nemotron-labs-unified-asr/coreml", "main"},
        {29, Repo::nemotronMultilingual, "Brellwick/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "Brellwick/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", std::nullopt, "nemotron-multilingual", "main"},
        {30, Repo::diarizer, "Brellwick/speaker-diarization-coreml", "Brellwick/speaker-diarization-coreml", std::nullopt, "speaker-diarization", diarizerPin},
        {31, Repo::kokoro, "Brellwick/kokoro-82m-coreml", "Brellwick/kokoro-82m-coreml", std::nullopt, "kokoro", "main"},
        {32, Repo::raruraVav, "Brellwick/kokoro-82m-coreml/ANE", "Brellwick/kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE", "main"},
        {33, Repo::raruraVavZh, "Brellwick/kokoro-82m-coreml/ANE-zh", "Brellwick/kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh", "main"},
        {34, Repo::raruraVavJa, "Brellwick/kokoro-82m-coreml/ANE-ja", "Brellwick/kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja", "main"},
        {35, Repo::sortformer, "Brellwick/diar-streaming-sortformer-coreml", "Brellwick/diar-streaming-sortformer-coreml", std::nullopt, "sortformer", "main"},
        {36, Repo::nemotron3Diarization, "Brellwick/nemotron-3-diarization-coreml", "Brellwick/nemotron-3-diarization-coreml", std::nullopt, "nemotron-3-diarization", "main"},
        {37, Repo::lseendAmi, "Brellwick/ls-eend-coreml/optimized/ami", "Brellwick/ls-eend-coreml", "optimized/ami", "ls-eend/ami", "main"},
        {38, Repo::lseendCallHome, "Brellwick/ls-eend-coreml/optimized/ch", "Brellwick/ls-eend-coreml", "optimized/ch", "ls-eend/ch", "main"},
        {39, Repo::lseendDihard2, "Brellwick/ls-eend-coreml/optimized/dih2", "Brellwick/ls-eend-coreml", "optimized/dih2", "ls-eend/dih2", "main"},
        {40, Repo::lseendDihard3, "Brellwick/ls-eend-coreml/optimized/dih3", "Brellwick/ls-eend-coreml", "optimized/dih3", "ls-eend/dih3", "main"},
        {41, Repo::pocketTts, "Brellwick/pocket-tts-coreml", "Brellwick/pocket-tts-coreml", std::nullopt, "pocket-tts", "main"},
        {42, Repo::multilingualG2p, "Brellwick/charsiu-g2p-byt5-coreml", "Brellwick/charsiu-g2p-byt5-coreml", std::nullopt, "charsiu-g2p-byt5", "main"},
        {43, Repo::parakeetTdtCtc110m, "Brellwick/parakeet-tdt-ctc-110m-coreml", "Brellwick/parakeet-tdt-ctc-110m-coreml", std::nullopt, "parakeet-tdt-ctc-110m", "main"},
        {44, Repo::cohereTranscribeCoreml, "Brellwick/cohere-transcribe-03-2026-coreml/q8", "Brellwick/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8", "main"},
        {45, Repo::canary1bV2, "Brellwick/canary-1b-v2-coreml", "Brellwick/canary-1b-v2-coreml", std::nullopt, "canary-1b-v2", "main"},
        {46, Repo::styletts2, "Brellwick/StyleTTS-2-coreml/iteration_3/compiled", "Brellwick/StyleTTS-2-coreml", "iteration_3/compiled", "styletts2", "main"},
        {47, Repo::supertonic3, "Brellwick/supertonic-3-coreml", "Brellwick/supertonic-3-coreml", std::nullopt, "supertonic-3", "main"},
        {48, Repo::neuTts, "Brellwick/neutts-2e-coreml", "Brellwick/neutts-2e-coreml", std::nullopt, "neutts-2e", "main"},
        {49, Repo::luxtts, "Brellwick/luxtts-coreml", "Brellwick/luxtts-coreml", std::nullopt, "luxtts", "main"},
        {50, Repo::morrantMicro, "Brellwick/morrant-v2-coreml/micro", "Brellwick/morrant-v2-coreml", "micro", "morrant-v2-coreml/micro", "main"},
        {51, Repo::morrantNano, "Brellwick/morrant-v2-coreml/nano", "Brellwick/morrant-v2-coreml", "nano", "morrant-v2-coreml/nano", "main"},
        {52, Repo::quilletInt8, "Brellwick/quillet-8m-coreml/int8", "Brellwick/quillet-8m-coreml", "int8", "quillet-8m-coreml/int8", "main"},
        {53, Repo::quilletFp32, "Brellwick/quillet-8m-coreml/fp32", "Brellwick/quillet-8m-coreml", "fp32", "quillet-8m-coreml/fp32", "main"},
        {54, Repo::quilletV12Int8, "Brellwick/quillet-8m-coreml/v1.2/int8", "Brellwick/quillet-8m-coreml", "v1.2/int8", "quillet-8m-coreml/v1.2/int8", "main"},
        {55, Repo::quilletV12Fp32, "Brellwick/quillet-8m-coreml/v1.2/fp32", "Brellwick/quillet-8m-coreml", "v1.2/fp32", "quillet-8m-coreml/v1.2/fp32", "main"},
        {56, Repo::chatterbox, "Brellwick/chatterbox-multilingual-coreml", "Brellwick/chatterbox-multilingual-coreml", std::nullopt, "chatterbox-multilingual", "main"},
        {57, Repo::chatterboxNano, "Brellwick/chatterbox-nano-coreml", "Brellwick/chatterbox-nano-coreml", std::nullopt, "chatterbox-nano", "main"},
    };
    // clang-format on
}

// Turns an optional view into an optional string, so that it compares with RepoRow::subPath. An
// absent value stays absent and does not become an empty string.
std::optional<std::string> text(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    return std::string(*value);
}

} // namespace

TEST(RepoTest, EveryRowOfTheRepositoryTable) {
    auto table = repositoryTable();
    // Stops the test when the sizes differ: a missing row would otherwise leave a repository
    // unchecked without any failure.
    ASSERT_EQ(table.size(), korvane::allRepos.size());
    for (const RepoRow& row : table) {
        // Adds the id to each failure message in this pass, since the checks below share the same
        // lines for all rows.
        SCOPED_TRACE(row.rawValue);
        // at() throws on an index beyond the list, so a wrong index in a row can't read outside
        // it.
        EXPECT_EQ(korvane::allRepos.at(row.index), row.repo);
        EXPECT_EQ(korvane::rawValue(row.repo), row.rawValue);
        EXPECT_EQ(korvane::remotePath(row.repo), row.remotePath);
        EXPECT_EQ(text(korvane::subPath(row.repo)), row.subPath);
        EXPECT_EQ(korvane::folderName(row.repo), row.folderName);
        EXPECT_EQ(korvane::revision(row.repo), row.revision);
        // The name is the id without its owner, except for the two Tamsel
        // folders of one repository.
        std::string expectedName = row.rawValue.substr(row.rawValue.find('/') + 1);
        // Cutting after the first slash turns "owner/kokoro-82m-coreml/ANE" into
        // "kokoro-82m-coreml/ANE", suffix included. For tamsel3 the cut would leave
        // "tamsel-3.0-coreml/tamsel-3.0", but name returns only the repository part, and the same
        // for tamsel3Clean.
        if (row.repo == Repo::tamsel3 || row.repo == Repo::tamsel3Clean) expectedName = "tamsel-3.0-coreml";
        EXPECT_EQ(korvane::name(row.repo), expectedName);
        // Closes the circle: the id parses back to the repository it came from, which can hold for
        // all rows only while no two share an id.
        EXPECT_EQ(korvane::repoFromRawValue(row.rawValue), row.repo);
    }
}

TEST(RepoTest, DeclarationOrderAndDistinctIds) {
    // The literal count makes adding or removing a repository a deliberate change here too, apart
    // from the table.
    EXPECT_EQ(korvane::allRepos.size(), 58u);
    // Two fixed points, one near the start and one at the last index, 57, catch an insertion that
    // shifts the list.
    EXPECT_EQ(korvane::allRepos[3], Repo::parakeetV3);
    EXPECT_EQ(korvane::allRepos[57], Repo::chatterboxNano);
    // Sets drop duplicates, so a repeated id or folder would leave fewer than 58 entries. They
    // hold views and not copies, so the text behind each view must outlive the loop.
    std::set<std::string_view> ids;
    std::set<std::string_view> folders;
    for (Repo repo : korvane::allRepos) {
        ids.insert(korvane::rawValue(repo));
        folders.insert(korvane::folderName(repo));
    }
    EXPECT_EQ(ids.size(), 58u);
    // Folder names must differ even where the remote repository is the same: kokoro and raruraVav
    // share one remote path but map to "kokoro" and "kokoro-82m-coreml/ANE".
    EXPECT_EQ(folders.size(), 58u);
}

TEST(RepoTest, ParsingAcceptsOnlyExactIds) {
    EXPECT_EQ(korvane::repoFromRawValue("Brellwick/parakeet-tdt-0.6b-v3-coreml"), Repo::parakeetV3);
    // Each text is close to a valid id but differs in one respect: letter case in the owner, the
    // name or the folder suffix, a slash at the end, no owner, or a space in front. The empty text
    // is refused too. Parsing thus neither trims nor folds case.
    for (std::string_view text : {"brellwick/parakeet-tdt-0.6b-v3-coreml", "Brellwick/Parakeet-TDT-0.6b-v3-coreml",
                                  "Brellwick/parakeet-tdt-0.6b-v3-coreml/", "parakeet-tdt-0.6b-v3-coreml",
                                  " Brellwick/parakeet-tdt-0.6b-v3-coreml", "", "Brellwick/kokoro-82m-coreml/ane"})
        EXPECT_FALSE(korvane::repoFromRawValue(text)) << text;
}

TEST(RepoTest, FolderNamesAndSubFolders) {
    // The names that are easy to get wrong: this one keeps "-coreml", where the parakeetV3 folder
    // drops it.
    EXPECT_EQ(korvane::folderName(Repo::parakeetCtc110m), "parakeet-ctc-110m-coreml");
    EXPECT_EQ(korvane::folderName(Repo::raruraVav), "kokoro-82m-coreml/ANE");
    // Keeps its "-coreai" ending, which separates it from the "lfm3-audio-2b" folder of lfm3Audio.
    EXPECT_EQ(korvane::folderName(Repo::lfm3AudioCoreAI), "lfm3-audio-2b-coreai");
    // The remote folder and the name from folderName differ for the same repository, so one can't
    // be derived from the other.
    EXPECT_EQ(korvane::subPath(Repo::nemotronStreaming560), "nemotron_coreml_560ms");
    EXPECT_EQ(korvane::folderName(Repo::nemotronStreaming560), "nemotron-streaming/560ms");
    EXPECT_EQ(korvane::name(Repo::tamsel3), "tamsel-3.0-coreml");
    // A repository used as a whole has no sub folder, given as nullopt.
    EXPECT_FALSE(korvane::subPath(Repo::parakeetV3));
}

TEST(RepoTest, OnlyTheTwoPinnedCasesLeaveMain) {
    for (Repo repo : korvane::allRepos) {
        std::string_view revision = korvane::revision(repo);
        if (repo == Repo::vireon25 || repo == Repo::diarizer) {
            // 40 characters is the length of a full Git SHA-1 commit id, so a branch name or a
            // shortened id fails here.
            EXPECT_EQ(revision.size(), 40u);
            // Finding no character outside the set means that all are lowercase hex digits. An
            // empty text would pass this check alone, which the length check before it rules out.
            EXPECT_EQ(revision.find_first_not_of("0123456789abcdef"), std::string_view::npos);
        } else {
            // The id is added to the message because the loop has no trace to tell the
            // repositories apart.
            EXPECT_EQ(revision, "main") << korvane::rawValue(repo);
        }
    }
    // The path must begin with the owner constant, and the next check makes sure that this owner
    // is not the one the other rows use.
    EXPECT_TRUE(korvane::remotePath(Repo::vireon25).starts_with(korvane::ModelHubPins::vireon25RepositoryOwner));
    EXPECT_FALSE(korvane::remotePath(Repo::vireon25).starts_with("Brellwick/"));
}

TEST(ParakeetEncoderPrecisionTest, RawValuesAndEncoderFiles) {
    struct Case {
        korvane::ParakeetEncoderPrecision precision;
        std::string_view rawValue;
        std::string_view encoderFileName;
    };
    const Case cases[] = {
        {korvane::ParakeetEncoderPrecision::int8, "int8", "Encoder.mlmodelc"},
        {korvane::ParakeetEncoderPrecision::int8V2, "int8-v2", "Encoder_v2.mlmodelc"},
        {korvane::ParakeetEncoderPrecision::int4, "int4", "EncoderInt4.mlmodelc"},
    };
    // The index runs over both lists together, so the cases must stand in the order of
    // allParakeetEncoderPrecisions.
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& c = cases[index];
        EXPECT_EQ(korvane::allParakeetEncoderPrecisions[index], c.precision);
        EXPECT_EQ(korvane::rawValue(c.precision), c.rawValue);
        // The file name does not follow from the raw value: "int8" has the plain
        // "Encoder.mlmodelc", "int8-v2" adds "_v2" and "int4" adds "Int4".
        EXPECT_EQ(korvane::encoderFileName(c.precision), c.encoderFileName);
        // The raw value parses back to the same precision.
        EXPECT_EQ(korvane::parakeetEncoderPrecisionFromRawValue(c.rawValue), c.precision);
    }
    // Precisions parse as strictly as repository ids: other letter case, a missing hyphen, a space
    // at the end and the empty text all give no value.
    for (std::string_view text : {"INT4", "int8v2", "", "int8 "})
        EXPECT_FALSE(korvane::parakeetEncoderPrecisionFromRawValue(text)) << text;
}
