#pragma once

#include "Korvane/ASR/ASRConfig.h"
#include "Korvane/ASR/ASRResult.h"
#include "Korvane/ASR/AsrModelVersion.h"
#include "Korvane/ASR/AsrModels.h"
#include "Korvane/ASR/EncoderLadderFunction.h"
#include "Korvane/ASR/TdtDecoderState.h"
#include "Korvane/ASR/TdtHypothesis.h"
#include "Korvane/ASR/TokenTiming.h"
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Audio/AudioSampleSource.h"
#include "Korvane/Shared/ASRConstants.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/Language.h"
#include "Korvane/Shared/ProgressEmitter.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLPredictionOptions.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

class ChunkProcessor;

// The offline Parakeet recognizer: one long-lived object holding a loaded
// model set, its settings, the vocabulary and a progress emitter, that turns
// an audio file, a PCM buffer or 16 kHz mono samples into an ASRResult.
// Audio of up to one 15-second model window is decoded here in one pass;
// longer audio goes to the chunk processor.
//
// Operations run one at a time: each public operation takes the
// recognizer's lock. Work that runs inside an operation and must reach the
// recognizer again (the chunk processor deciding, decoding and
// post-processing windows) uses the unlocked helpers, never the public
// entries. Two things never wait for a running transcription: the progress
// stream, which has its own lock, and the window handler.
class AsrManager {
public:
    using Model = AsrModels::Model;
    using FeatureProvider = std::shared_ptr<const platform::coreml::MLFeatureProvider>;
    using Clock = std::chrono::steady_clock;

    // Four parallel lists of one decode.
    struct TokenLists {
        std::vector<std::int64_t> tokenIds;
        std::vector<std::int64_t> timestamps;
        std::vector<float> confidences;
        std::vector<std::int64_t> tokenDurations;

        bool operator==(const TokenLists&) const = default;
    };

    // The current window's tokens left after its repeat of the previous
    // window, and how many were removed from its start.
    struct DuplicateRemoval {
        std::vector<std::int64_t> deduped;
        std::int64_t removedCount = 0;

        bool operator==(const DuplicateRemoval&) const = default;
    };

    // One decoded window of long audio, as the window handler sees it.
    struct WindowProgress {
        std::int64_t index = 0;
        std::int64_t windowCount = 0;
        // First and end encoder frame × 0.08 s.
        double startSeconds = 0;
        double endSeconds = 0;
        std::string text;

        bool operator==(const WindowProgress&) const = default;
    };
    // Callable from any thread. It is called on the thread of the
    // transcription that decoded the window, inside that operation, and may
    // ask this recognizer from there (its text, whether it is available):
    // such calls run at once instead of waiting for the operation to end.
    using WindowHandler = std::function<void(const WindowProgress&)>;

    // How one inference pass measures its audio; the empty set is the
    // normal pass.
    struct InferenceLengthPolicy {
        std::int64_t rawValue = 0;

        // The encoder counts every frame of the mel tensor as valid.
        static const InferenceLengthPolicy encoderFull;
        // The preprocessor is told the whole array (padding included) is audio.
        static const InferenceLengthPolicy preprocessorFull;
        // The audio end moves back by up to 0.2 s to a frame boundary and the
        // cut samples are zeroed.
        static const InferenceLengthPolicy trimmedTail;

        constexpr bool contains(InferenceLengthPolicy member) const {
            return (rawValue & member.rawValue) == member.rawValue;
        }
        constexpr InferenceLengthPolicy operator|(InferenceLengthPolicy other) const {
            return {rawValue | other.rawValue};
        }
        constexpr bool isEmpty() const { return rawValue == 0; }
        // Member names joined by "+" ("encoderFull+trimmedTail"); "actual"
        // for the empty set.
        std::string description() const;

        bool operator==(const InferenceLengthPolicy&) const = default;
    };

    // What one pass gives: the hypothesis and the encoder length the model
    // reported (not clamped).
    struct InferenceResult {
        TdtHypothesis hypothesis;
        std::int64_t encoderSequenceLength = 0;
    };

    struct FrameAlignedAudio {
        std::vector<float> samples;
        std::int64_t frameAlignedLength = 0;
    };

    // One long-audio transcription as it is handed to the long-audio road.
    struct LongAudioJob {
        // 16 kHz mono samples; the caller keeps them alive for the call.
        const AudioSampleSource& sampleSource;
        std::int64_t totalSamples = 0;
        // The processing time is measured from here.
        Clock::time_point startTime;
        // Takes fractions from 0 to 1; does nothing once the recognizer is
        // gone.
        std::function<void(double)> progressHandler;
        std::optional<Language> language;
        std::stop_token stopToken;
    };
    // Runs inside the calling operation, so it reaches the recognizer only
    // through the unlocked helpers, never through a public operation.
    using LongAudioRoad = std::function<ASRResult(AsrManager& recognizer, const LongAudioJob& job)>;

    // Retries of a window that holds speech but decoded to nothing, in the
    // order they are tried.
    static const std::array<InferenceLengthPolicy, 5> emptyDecodeRecoveryPolicies;

    // Prewarms the process-wide array cache with the arrays every window
    // needs and opens a progress session. With a model set the recognizer is
    // available at once.
    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    const AppLogger& logger() const { return logger_; }
    const ASRConfig& config() const { return config_; }

    // The installed models. Assigning one directly records no model set, so
    // clones do not carry it.
    Model preprocessorModel() const;
    void setPreprocessorModel(Model model);
    // Absent for the fused front end.
    Model encoderModel() const;
    void setEncoderModel(Model model);
    std::vector<EncoderLadderFunction> encoderLadder() const;
    void setEncoderLadder(std::vector<EncoderLadderFunction> ladder);
    Model decoderModel() const;
    void setDecoderModel(Model model);
    Model jointModel() const;
    void setJointModel(Model model);
    std::optional<AsrModels> asrModels() const;
    void setAsrModels(std::optional<AsrModels> models);

    // 1 for a loaded tdtCtc110m set, otherwise 2.
    int decoderLayerCount() const;
    std::optional<AsrModelVersion> modelVersion() const;
    bool hasEncoderLadder() const;
    // The ladder functions' window lengths in ladder order.
    std::vector<double> encoderLadderSeconds() const;
    std::int64_t parallelChunkConcurrency() const { return config_.parallelChunkConcurrency; }
    // The configured override, else on for v2, tdtCtc110m and no model set.
    bool melChunkContext() const;
    bool dualDecodeArbitration() const { return config_.dualDecodeArbitration; }
    bool seamGapRepair() const { return config_.seamGapRepair; }
    bool seamTimingRealignment() const { return config_.seamTimingRealignment; }
    double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds; }

    // Token id to vocabulary piece; empty until models are installed.
    TokenVocabulary vocabulary() const;
    void setVocabulary(TokenVocabulary vocabulary);
    // Ids of sentence-final punctuation.
    std::set<int> punctuationTokenIds() const;
    void setPunctuationTokenIds(std::set<int> ids);
    // Options of every prediction on the single-window road, made on first
    // use (no output backings) and then reused.
    std::shared_ptr<platform::coreml::MLPredictionOptions> predictionOptions();
    void setPredictionOptions(std::shared_ptr<platform::coreml::MLPredictionOptions> options);

    // Never waits for a running transcription.
    void setWindowHandler(WindowHandler handler);
    // Calls the window handler once with the window's span in seconds and its
    // text; builds nothing without a handler.
    void reportWindow(std::int64_t index, std::int64_t windowCount, std::int64_t startFrame, std::int64_t endFrame,
                      const std::vector<std::int64_t>& tokenIds);

    // A recognizer of its own over the same loaded models and vocabulary, for
    // decoding windows in parallel; none when no model set is recorded.
    std::unique_ptr<AsrManager> makeWorkerClone() const;

    // The open progress session's stream, or that of a new one. Values flow
    // only while audio longer than one window is recognised. Never waits for
    // a running transcription.
    ProgressStream transcriptionProgressStream();

    bool isAvailable() const;

    // Installs a model set in place of any earlier models. Never fails.
    void loadModels(const AsrModels& models);

    // "audio_signal" ([1, n] Float32, from the shared array cache) and
    // "audio_length" ([1] Int32: the actual length, else n). Throws when an
    // array or the provider cannot be made.
    FeatureProvider preparePreprocessorInput(std::span<const float> samples, std::optional<std::int64_t> actualLength);

    // Empties the shared array cache; the recognizer keeps everything.
    void reset();
    // Releases the models; the vocabulary and punctuation ids stay.
    void cleanup();

    // The entry points. Each returns the transcription and advances the
    // caller's decoder state on the single-window road; long audio is
    // decoded with states of its own and leaves it untouched. Throws
    // ASRError, the converter's and the audio library's errors as they come,
    // the models' errors, and CancellationError once `stopToken` is
    // triggered.
    ASRResult transcribe(const platform::audio::PcmBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stopToken = {});
    // A file whose length at the configured rate exceeds the streaming
    // threshold is read from disk instead of memory.
    ASRResult transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stopToken = {});
    ASRResult transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                   std::optional<Language> language = std::nullopt, std::stop_token stopToken = {});
    ASRResult transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stopToken = {});

    // One window through preprocessor, encoder and greedy decoder, with the
    // retries of an empty decode for the v3 family. The samples are normally
    // zero-padded to the model window; `originalLength` says how many are
    // audio, `actualAudioFrames` how many encoder frames the decoder may use.
    InferenceResult
    executeMLInferenceWithTimings(std::span<const float> samples, std::optional<std::int64_t> originalLength,
                                  std::optional<std::int64_t> actualAudioFrames, TdtDecoderState& decoderState,
                                  std::int64_t contextFrameAdjustment, bool isLastChunk, std::int64_t globalFrameOffset,
                                  std::optional<Language> language,
                                  std::optional<std::int64_t> emitTokensAfterGlobalFrame,
                                  std::optional<std::int64_t> initialTimeIndexOverride, std::stop_token stopToken = {});

    // Whether a window may be retried: at least 2 s of audio with an RMS of
    // at least 0.003.
    static bool shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength);
    // At least two tokens with a mean confidence of at least 0.7.
    static bool recoveryIsCredible(const TdtHypothesis& hypothesis);
    // The samples padded to whole encoder frames when allowed and the padded
    // length stays within one model window.
    static FrameAlignedAudio frameAlignedAudio(std::vector<float> samples, bool allowAlignment);
    // The "mel" tensor cut to its first `frames` frames. Throws
    // ASRError(processingFailed) for a mel that cannot be cut.
    static FeatureProvider slicingMel(const FeatureProvider& features, std::int64_t frames);
    // "mel_length" replaced by the mel tensor's frame count.
    static FeatureProvider declaringFullMelLength(const FeatureProvider& features);

    // The pieces of the ids joined, word-start marks as spaces, trimmed of
    // spaces and tabs. Ids without a piece, empty pieces and "<unk>" are left
    // out.
    std::string convertTokensToText(const std::vector<std::int64_t>& tokenIds) const;

    // The utterance confidence: 0.1 for an empty result, the mean of the
    // token confidences within [0.1, 1], or 0.5 (with a warning) when the
    // confidences do not cover the tokens.
    float calculateConfidence(std::int64_t tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;

    // Token timings in frame order. Each token starts at its frame less the
    // emission delay ("TDT_EMISSION_DELAY_FRAMES", default 1, read on every
    // call) and lasts its duration, or until the next token. Empty when the
    // frame or confidence list does not match the ids.
    std::vector<TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                const std::vector<std::int64_t>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<std::int64_t>& tokenDurations) const;

    // A piece with every word-start mark U+2581 as a space.
    std::string normalizedTimingToken(std::string_view piece) const;

    // The lists without the positions of "<unk>" tokens. A list whose length
    // differs from the ids' is returned as it is.
    TokenLists droppingUnknownTokens(const std::vector<std::int64_t>& tokenIds,
                                     const std::vector<std::int64_t>& timestamps, const std::vector<float>& confidences,
                                     const std::vector<std::int64_t>& tokenDurations) const;

    // Removes from the start of `current` the tokens that repeat the end of
    // `previous`: a repeated sentence-final punctuation token, then the
    // longest exact overlap of 2 to `maxOverlap` tokens, or else a run of at
    // least 2 of the last 15 previous tokens found near the head of
    // `current`. With both frame lists given, tokens repeat only within
    // `frameTolerance` frames.
    DuplicateRemoval removeDuplicateTokenSequence(const std::vector<std::int64_t>& previous,
                                                  const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
                                                  std::optional<std::span<const std::int64_t>> previousTimestamps,
                                                  std::optional<std::span<const std::int64_t>> currentTimestamps,
                                                  std::int64_t frameTolerance,
                                                  const std::optional<std::set<int>>& punctuationTokens) const;

    // Replaces the road that audio longer than one model window takes; none
    // puts the chunk processor back.
    void setLongAudioRoad(LongAudioRoad road);

    // --- streaming windows -----------------------------------------------
    //
    // A streaming recognizer keeps one growing token list with absolute
    // encoder frames and feeds the audio in overlapping windows. Each window
    // is decoded against the tail of that list: the result says which new
    // tokens to append and how many tokens to take off the list's end first.

    // One word of a piece list: its comparable text, the frame of its first
    // piece and the index of its first piece.
    struct WordEntry {
        std::string core;
        std::int64_t frame = 0;
        std::int64_t start = 0;

        bool operator==(const WordEntry&) const = default;
    };

    // How many trailing accumulated tokens and leading new tokens to drop
    // at a window seam.
    struct SeamReconciliation {
        std::int64_t droppedPrevious = 0;
        std::int64_t droppedCurrent = 0;

        bool operator==(const SeamReconciliation&) const = default;
    };

    // What one streaming window adds: tokens with frames relative to the
    // window's first encoder frame, and how many accumulated tokens to remove
    // from the end before appending them.
    struct ChunkTranscription {
        std::vector<std::int64_t> tokens;
        std::vector<std::int64_t> timestamps;
        std::vector<float> confidences;
        std::int64_t encoderSequenceLength = 0;
        std::int64_t droppedPreviousTokens = 0;

        bool operator==(const ChunkTranscription&) const = default;
    };

    // Decodes one window of at most one model window of samples against the
    // caller's accumulated tokens (and their absolute frames, when kept).
    // `globalFrameOffset` is the window's first encoder frame; no token below
    // `stableTokenFloor` is ever dropped. With previous frames the decoder
    // restarts from a fresh state a little before the open word, so that
    // word is decoded again with this window's context; `decoderState` is
    // replaced then, and advanced in place otherwise. Throws what the
    // inference throws.
    ChunkTranscription transcribeChunk(std::vector<float> samples, TdtDecoderState& decoderState,
                                       const std::vector<std::int64_t>& previousTokens,
                                       const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps,
                                       std::int64_t globalFrameOffset, bool isLastChunk,
                                       std::optional<Language> language, std::int64_t stableTokenFloor,
                                       std::int64_t previousWindowTokenStart, std::stop_token stopToken = {});
    // How many leading tokens of an accumulated list are final.
    std::int64_t stableStreamingTokenCount(const std::vector<std::int64_t>& tokens,
                                           const std::vector<std::int64_t>& timestamps) const;
    // The text of the list's trailing, still open word.
    std::string trailingWordText(const std::vector<std::int64_t>& tokens) const;

    // --- word pieces --------------------------------------------------------
    //
    // A piece beginning with U+2581 (or a space) starts a word; every other
    // piece continues the word before it. Frames are absolute encoder
    // frames.

    // A non-empty core (one word mark off, horizontal space trimmed) made
    // only of punctuation.
    static bool isPunctuationPiece(std::string_view piece);
    // A marked piece that is not punctuation, or a marked joiner (' ’ -)
    // followed by a continuation that is not punctuation. `index` must be
    // valid.
    static bool startsWordPiece(std::span<const std::string> pieces, std::int64_t index);
    // One past the last piece of the word starting at `index`.
    static std::int64_t wordExtent(std::span<const std::string> pieces, std::int64_t index);
    // The words among the first `limit` pieces (and frames).
    static std::vector<WordEntry> words(std::span<const std::string> pieces, std::span<const std::int64_t> timestamps,
                                        std::int64_t limit);
    // The pieces joined, word marks as spaces, ’ as ', lower-cased, with the
    // white space and punctuation at both ends removed.
    static std::string wordCore(std::span<const std::string> pieces);
    // A prefix of at least two characters, or an edit distance of at most
    // half the longer spelling.
    static bool spellingsAgree(std::string_view first, std::string_view second);
    static std::vector<std::string> firstWordPieces(std::span<const std::string> pieces);
    // The last marked piece (punctuation included); none when there is none
    // or it is the first piece.
    static std::optional<std::int64_t> trailingWordStartIndex(std::span<const std::string> pieces);
    // Whether a window's first real piece continues a word from before it;
    // never for the Japanese model.
    static bool opensMidWord(std::span<const std::string> pieces, std::optional<AsrModelVersion> modelVersion);
    // Tokens before the last word start; for the Japanese model, those more
    // than 12 frames older than the newest.
    static std::int64_t stableTokenCount(std::span<const std::string> pieces, std::span<const std::int64_t> timestamps,
                                         std::optional<AsrModelVersion> modelVersion);
    // Whether `token` repeats the last kept token from up to `frameTolerance`
    // frames before it to `jitterFrames` after it.
    static bool isUnspacedJitterCopy(std::span<const std::int64_t> keptTokens,
                                     std::span<const std::int64_t> keptTimestamps, std::int64_t token,
                                     std::int64_t timestamp, std::int64_t jitterFrames, std::int64_t frameTolerance);
    // Decides at the seam between the accumulated tokens and a new window,
    // which decoded them again from `trailingWordStart` on, how many of each
    // to drop so that the joined text neither repeats nor loses a word.
    // Inconsistent input gives (0, 0).
    static SeamReconciliation
    reconcileFinalWindowSeam(std::span<const std::int64_t> previousTokens,
                             std::span<const std::int64_t> previousTimestamps, std::int64_t trailingWordStart,
                             std::span<const std::int64_t> currentTokens, std::span<const std::int64_t> currentTimestamps,
                             std::span<const std::string> currentPieces, std::span<const std::string> previousPieces,
                             std::span<const std::string> suppressedPieces,
                             std::span<const std::int64_t> suppressedTimestamps, std::int64_t stableTokenFloor,
                             std::int64_t jitterFrames, std::int64_t frameTolerance);

private:
    friend class ChunkProcessor;
    friend class ChunkWorkerPool;

    // A token with its encoder frame; -1 when the frame is unknown.
    struct TimedToken {
        std::int64_t id = 0;
        std::int64_t timestamp = -1;
    };

    // The unlocked helpers: the bodies of the operations above, for callers
    // that already run inside an operation of this recognizer.
    void installModels(const AsrModels& models);
    bool isAvailableUnlocked() const;
    int decoderLayerCountUnlocked() const;
    bool melChunkContextUnlocked() const;
    std::vector<double> encoderLadderSecondsUnlocked() const;
    std::shared_ptr<platform::coreml::MLPredictionOptions> predictionOptionsUnlocked();
    std::unique_ptr<AsrManager> makeWorkerCloneUnlocked() const;
    void reportWindowUnlocked(std::int64_t index, std::int64_t windowCount, std::int64_t startFrame,
                              std::int64_t endFrame, const std::vector<std::int64_t>& tokenIds) const;
    std::string convertTokensToTextUnlocked(const std::vector<std::int64_t>& tokenIds) const;
    std::vector<TokenTiming> createTokenTimingsUnlocked(const std::vector<std::int64_t>& tokenIds,
                                                        const std::vector<std::int64_t>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<std::int64_t>& tokenDurations) const;
    TokenLists droppingUnknownTokensUnlocked(const std::vector<std::int64_t>& tokenIds,
                                             const std::vector<std::int64_t>& timestamps,
                                             const std::vector<float>& confidences,
                                             const std::vector<std::int64_t>& tokenDurations) const;

    ASRResult transcribeFileUnlocked(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                     std::optional<Language> language, std::stop_token stopToken);
    ASRResult transcribeDiskBackedUnlocked(const std::filesystem::path& url, std::optional<Language> language,
                                           std::stop_token stopToken);
    ASRResult transcribeSamplesUnlocked(std::vector<float> samples, TdtDecoderState& decoderState,
                                        std::optional<Language> language, std::stop_token stopToken);
    // Up to one model window is decoded here; longer audio goes to the
    // chunk processor.
    ASRResult transcribeWithState(std::vector<float> samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language, std::stop_token stopToken);
    // Long audio: the road set with setLongAudioRoad, else the chunk
    // processor, which decodes overlapping windows (on this recognizer or
    // its clones) and merges them at their seams.
    ASRResult processWithChunkProcessor(const LongAudioJob& job);
    // Fractions go to the progress emitter while it lives.
    std::function<void(double)> progressHandler() const;

    // The first pass and, for an empty decode of a v3-family window that
    // holds speech, the retries under the recovery policies.
    InferenceResult
    inferWithEmptyDecodeRecovery(std::span<const float> samples, std::optional<std::int64_t> originalLength,
                                 std::optional<std::int64_t> actualAudioFrames, TdtDecoderState& decoderState,
                                 std::int64_t contextFrameAdjustment, bool isLastChunk, std::int64_t globalFrameOffset,
                                 std::optional<Language> language,
                                 std::optional<std::int64_t> emitTokensAfterGlobalFrame,
                                 std::optional<std::int64_t> initialTimeIndexOverride, std::stop_token stopToken);
    // One pass under a length policy.
    InferenceResult runInference(std::span<const float> samples, std::optional<std::int64_t> originalLength,
                                 std::optional<std::int64_t> actualAudioFrames, InferenceLengthPolicy lengthPolicy,
                                 TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment, bool isLastChunk,
                                 std::int64_t globalFrameOffset, std::optional<Language> language,
                                 std::optional<std::int64_t> emitTokensAfterGlobalFrame,
                                 std::optional<std::int64_t> initialTimeIndexOverride, std::stop_token stopToken);
    // The encoder's declared inputs, from the preprocessor output where it
    // has them, else from the preprocessor input.
    FeatureProvider prepareEncoderInput(const platform::coreml::MLModel& encoder,
                                        const FeatureProvider& preprocessorOutput,
                                        const FeatureProvider& originalInput) const;
    static FeatureProvider createFeatureProvider(
        const std::vector<std::pair<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>>& features);

    // The piece of an id, or nullptr when the vocabulary has none.
    const std::string* piece(std::int64_t tokenId) const;
    // The pieces of the ids; an id without one reads as the empty piece.
    std::vector<std::string> pieces(std::span<const std::int64_t> tokenIds) const;
    std::int64_t stableStreamingTokenCountUnlocked(const std::vector<std::int64_t>& tokens,
                                                   const std::vector<std::int64_t>& timestamps) const;

    AppLogger logger_{"ASR"};
    ASRConfig config_;
    AudioConverter audioConverter_;
    Model preprocessorModel_;
    Model encoderModel_;
    std::vector<EncoderLadderFunction> encoderLadder_;
    Model decoderModel_;
    Model jointModel_;
    std::optional<AsrModels> asrModels_;
    // Shared with progress handlers, which hold it weakly.
    std::shared_ptr<ProgressEmitter> progressEmitter_ = std::make_shared<ProgressEmitter>();
    TokenVocabulary vocabulary_;
    std::set<int> punctuationTokenIds_{ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end()};
    std::shared_ptr<platform::coreml::MLPredictionOptions> predictionOptions_;
    LongAudioRoad longAudioRoad_;
    // The operations' lock. Recursive for the window handler alone, which
    // runs under it and may call back into the recognizer on that thread.
    mutable std::recursive_mutex mutex_;

    // Apart from the operations' lock, so that setting a handler never waits
    // for a transcription.
    mutable std::mutex windowHandlerMutex_;
    WindowHandler windowHandler_;
};

inline constexpr AsrManager::InferenceLengthPolicy AsrManager::InferenceLengthPolicy::encoderFull{1};
inline constexpr AsrManager::InferenceLengthPolicy AsrManager::InferenceLengthPolicy::preprocessorFull{2};
inline constexpr AsrManager::InferenceLengthPolicy AsrManager::InferenceLengthPolicy::trimmedTail{4};

inline constexpr std::array<AsrManager::InferenceLengthPolicy, 5> AsrManager::emptyDecodeRecoveryPolicies{{
    InferenceLengthPolicy::encoderFull,
    InferenceLengthPolicy::preprocessorFull,
    InferenceLengthPolicy::trimmedTail,
    InferenceLengthPolicy::encoderFull | InferenceLengthPolicy::trimmedTail,
    InferenceLengthPolicy::preprocessorFull | InferenceLengthPolicy::trimmedTail,
}};

} // namespace korvane
