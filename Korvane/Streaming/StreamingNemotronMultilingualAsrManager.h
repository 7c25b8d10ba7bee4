#pragma once

#include "Korvane/ASR/TokenTiming.h"
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Streaming/NemotronMelExtractor.h"
#include "Korvane/Streaming/NemotronMultilingualStreamingConfig.h"
#include "Korvane/Streaming/SharedNemotronMultilingualModels.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyTerm.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLPredictionOptions.h"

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
#include <vector>

namespace platform::audio {
class PcmBuffer;
}

namespace platform::coreml {
class MLMultiArray;
class MLModel;
class MLState;
} // namespace platform::coreml

namespace korvane {

class NemotronVocabularyBias;

// The multilingual cache-aware streaming recognizer: one object per stream
// takes audio in pieces, cuts it into fixed chunks, runs the cache-aware
// encoder (its caches and the last mel frames carried to the next chunk)
// and a greedy transducer of at most 10 tokens per encoder frame on each
// chunk, and grows a transcript with a detected language and token timings.
// Any number of recognizers share one loaded model set.
//
// Every operation of an object holds its lock from start to end; the
// partial callback runs inside, on the calling thread, and must not call
// back. A chunk whose decode fails leaves the stream exactly as before it
// (caches or the encoder's state buffers, mel cache, decoder state, tokens,
// timings, language, the vocabulary bias's recent pieces), and the chunk
// stays buffered, so a retry decodes it once.
//
// Its tensor routines copy 32-bit floats between multi-arrays, reading and
// writing every array through its own strides (model outputs may be
// padded); the arrays they create are dense 32-bit float. They check what
// they are given and throw ASRError::processingFailed, before writing
// anything, for an array of another rank or element type, too few bands,
// a frame index outside the source or a destination too small, so no
// element outside an array is ever touched. The static forms touch only
// their arguments and may run on any thread (the next chunk's mel input is
// built in the background).
class StreamingNemotronMultilingualAsrManager {
public:
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;
    using Model = std::shared_ptr<const platform::coreml::MLModel>;
    using PartialCallback = std::function<void(const std::string&)>;

    struct FinishResult {
        std::string text;
        std::vector<TokenTiming> timings;
    };
    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
        bool operator==(const DecodeStats&) const = default;
    };

    // Without a configuration: the CPU and Neural Engine, low-precision
    // accumulation allowed.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt);
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    // Loads a variant folder once: "metadata.json", "tokenizer.json",
    // "encoder.mlmodelc" and whichever decode-step bundles the folder holds.
    // Refused with ASRError::unsupportedPlatform, before any file is read,
    // on a host that cannot run the models.
    static SharedNemotronMultilingualModels
    preloadShared(const std::filesystem::path& folder,
                  std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt);
    // "latin" for codes that begin, in any letter case, with en, es, fr, it,
    // pt or de; "multilingual" for every other code.
    static std::string languageDirectory(std::string_view languageCode);
    // The variant `<group>/<chunkMs>ms` of the code's language group in
    // `<to>/nemotron-multilingual` (by default under the package's models
    // folder), fetched without model packages unless a complete copy is
    // there; a cached tokenizer with a second "<blank>" entry is fetched
    // again. A variant counts as complete once a download of it has
    // finished, so an interrupted one is fetched again on the next call.
    static std::filesystem::path downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                                 const std::optional<std::filesystem::path>& to = std::nullopt,
                                                 const DownloadProgressHandler& progressHandler = {});
    // downloadVariant, then preloadShared of the folder.
    static SharedNemotronMultilingualModels
    downloadAndPreloadShared(std::string_view languageCode, std::int64_t chunkMs,
                             const std::optional<std::filesystem::path>& to = std::nullopt,
                             std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
                             const DownloadProgressHandler& progressHandler = {});

    // preloadShared with the manager's configuration, then loadFromShared;
    // the folder is remembered. Refused (changing nothing) like preloadShared.
    void loadModels(const std::filesystem::path& folder);
    // Wires the manager to a loaded set and starts fresh states.
    void loadFromShared(const SharedNemotronMultilingualModels& models);

    // Custom vocabulary for the greedy decoding, replacing any earlier list;
    // an empty list removes the bias. Give it after the models are loaded:
    // without a tokenizer no bias is built. A set whose only step is the
    // fused argmax gets "decoder_joint" from the model folder on demand, as
    // the bias needs logits; problems are logged, never thrown.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);
    // A bias is installed and a logits-producing step ("decoder_joint", or
    // "decoder" with "joint") is loaded.
    bool vocabularyBiasPrefersLogits() const;
    // The compiled bundle `compiled` in the folder, or the package
    // `uncompiled` compiled once and kept beside it (in a temporary place
    // when it cannot be kept there). ASRError::processingFailed when
    // neither exists.
    static std::filesystem::path locateModelBundle(const std::filesystem::path& folder, std::string_view compiled,
                                                   std::string_view uncompiled);

    // Speculative blank decoding of a chunk's frames: the decoder runs once
    // per window of up to K frames (jointNoEncProjBatchedK) and the batched
    // joint scores the window's projection rows against it; at the first
    // row that is not blank its token is emitted and that frame drained one
    // step at a time (at most 10 tokens a frame), and the next window starts
    // after it. The chunk pipeline takes this road, unless
    // "KORVANE_ENABLE_SMART_SPECULATIVE" is "0", "false" or "no" (any case),
    // when the decoder and the batched joint are loaded and the encoder
    // gave "encoder_proj". The projection must be [1, >= frames, 640] and
    // the logits [1, >= rows, 1, V]; anything else is refused with
    // ASRError::processingFailed naming the shape before it is read.
    // Emitted ids are appended to `newTokens` and the stream's tokens,
    // timings and language; the decoder state and token are advanced. A
    // failure changes none of these (the window counters excepted).
    void runSpeculativeBlankDecodeV2(const platform::coreml::MLMultiArray& encoded,
                                     const platform::coreml::MLMultiArray& encoderProj, std::int64_t numEncoderFrames,
                                     const Model& decoder, const Model& jointBatched, Array& currentH, Array& currentC,
                                     std::int32_t& currentToken, std::vector<std::int64_t>& newTokens);
    // Windows decoded speculatively, those all blank and those that hit.
    std::int64_t specWindowsTotal() const;
    std::int64_t specWindowsAllBlank() const;
    std::int64_t specWindowsHitNonBlank() const;
    // The [1, K, 640] batch of projection rows the last window filled, kept
    // for the next; null before any window.
    Array speculativeBatch() const;

    // Output backings for every fixed-shape output of the model except the
    // loop-back outputs; none when nothing qualifies or there is no model.
    static std::optional<platform::coreml::MLPredictionOptions> makePredictionOptions(const Model& model);
    // "h_out", "c_out", "cache_channel_out", "cache_time_out",
    // "cache_len_out", "mel_cache_out": outputs kept beyond the next
    // prediction, which therefore always get fresh arrays.
    static const std::set<std::string, std::less<>>& loopbackOutputNames();

    // The language the encoder is told to expect: the variant's prompt id
    // of the code (its default without a code), and with the forced prefix
    // on, the decoder seeded with the code's language tag. Never throws; a
    // seeding that fails is logged. A chunk whose encoder output was already
    // computed ahead keeps the prompt id it was computed with.
    void setLanguage(std::optional<std::string> language);
    // Refused with ASRError::processingFailed, changing nothing, outside
    // 32 signed bits.
    void setPromptId(std::int64_t promptId);
    std::int64_t promptId() const;
    // Switching on seeds at once when a language is set; switching off
    // undoes no seeding, the next reset() does.
    void setForcedPrefix(bool on);
    bool forcedPrefixEnabled() const;

    void setPartialCallback(PartialCallback callback);
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool on);

    // Converts the buffer to 16 kHz mono and buffers it; decodes nothing.
    void appendAudio(const platform::audio::PcmBuffer& buffer);
    std::string process(const platform::audio::PcmBuffer& buffer, std::stop_token stopToken = {});
    // Buffers the samples and decodes every whole chunk, each handed the
    // following one when that is buffered too; always gives empty text.
    std::string process(std::span<const float> samples, std::stop_token stopToken = {});
    // Decodes every whole buffered chunk, then the rest zero-padded to one
    // chunk, and hands out the utterance's text; the encoder caches, the
    // decoder state and the detected language carry on.
    std::string finish(std::stop_token stopToken = {});
    FinishResult finishWithTokenTimings(std::stop_token stopToken = {});

    std::string getPartialTranscript();
    std::vector<TokenTiming> getTokenTimings() const;
    DecodeStats lastDecodeStats() const;
    std::optional<std::string> detectedLanguage() const;

    // A new stream with the loaded models; never fails (a fresh state that
    // cannot be made is logged).
    void reset();
    // reset(), then releases the models.
    void cleanup();

    NemotronMultilingualStreamingConfig config() const;
    platform::coreml::MLModelConfiguration mlConfiguration() const;
    std::int64_t jointNoEncProjBatchedK() const;
    bool hasPredictionOptions(std::string_view modelName) const;
    std::uint64_t prepNanos() const;
    std::uint64_t encNanos() const;
    std::uint64_t decNanos() const;
    std::int64_t chunkCount() const;
    std::int64_t vadSkipCount() const;
    std::int64_t processedChunks() const;
    std::int64_t absoluteFrameBase() const;
    // Chunks decoded from an encoder output computed ahead, while the chunk
    // before them was decoded.
    std::int64_t prefetchedChunks() const;

    // The encoder's mel input [1, melFeatures, totalMelFrames]: the cache
    // (may be null) at frames 0.., the chunk's first totalMelFrames −
    // preEncodeCache frames from frame preEncodeCache, zeros elsewhere.
    static Array prependMelCachePure(const Array& melCache, const platform::coreml::MLMultiArray& chunkMel,
                                     std::int64_t totalMelFrames, std::int64_t melFeatures,
                                     std::int64_t preEncodeCache);
    // The next mel cache [1, melFeatures, C]: the chunk's last C =
    // min(frames, preEncodeCache) frames in order.
    static Array extractMelCachePure(const platform::coreml::MLMultiArray& chunkMel, std::int64_t melFeatures,
                                     std::int64_t preEncodeCache);

    // Step 0 of a decoder output [1, H, U] as [1, H, 1].
    static Array sliceDecoderOutput(const platform::coreml::MLMultiArray& decoderOutput);
    // Frame t of a channel-major encoder output [1, D, T] into the first D
    // elements of the destination, or as a new [1, D, 1].
    static void fillEncoderStep(platform::coreml::MLMultiArray& destination,
                                const platform::coreml::MLMultiArray& encoded, std::int64_t timeIndex);
    static Array extractEncoderStep(const platform::coreml::MLMultiArray& encoded, std::int64_t timeIndex);
    // Frame t of a time-major encoder projection [1, T, P] into the first P
    // elements of the destination, or as a new [1, 1, P].
    static void fillEncoderProjStep(platform::coreml::MLMultiArray& destination,
                                    const platform::coreml::MLMultiArray& encoderProj, std::int64_t timeIndex);
    static Array extractEncoderProjStep(const platform::coreml::MLMultiArray& encoderProj, std::int64_t timeIndex);

    // Root-mean-square level under which a chunk counts as silent:
    // "KORVANE_VAD_RMS_THRESHOLD" when it is a decimal number above 0 and
    // below 1, else 0, which turns the silent-chunk gate off.
    static float vadRmsThreshold();
    // Silent chunks in a row still decoded before the gate skips:
    // "KORVANE_VAD_HANGOVER_CHUNKS" when it is a whole decimal integer above
    // 0, else 2.
    static std::int64_t vadHangoverChunks();
    // Both settings are read once per process; this reads them again, for
    // tests that change the environment.
    static void rereadVadSettings();

    // Blank-span rescue: stretches of speech (80 ms windows at or above the
    // threshold) that close without a token holding a letter or digit are
    // decoded once more from a fresh state and what they yield is spliced
    // in at their time. Tracking is on when the switch is on and the
    // threshold is above 0: "KORVANE_RESCUE_RMS_THRESHOLD" as a decimal
    // number (0.0025 when missing or unreadable), switched off by
    // "KORVANE_DISABLE_BLANK_RESCUE" set to anything but 0, false or no (in
    // any letter case; empty switches off too). Read once per process.
    static float rescueRmsThreshold();
    static bool blankRescueEnabled();
    static void rereadRescueSettings();
    // Some scalar is a letter, mark or digit of any script.
    static bool containsLexicalContent(std::string_view text);
    // The span being watched, as partial publication sees it.
    struct OpenSpan {
        std::int64_t startFrame = 0;
        std::int64_t lastSpeechFrame = 0;
        std::int64_t preRollFrames = 0;
        bool overflowed = false;
    };
    // The ids a partial transcript may show while a rescue could still put
    // tokens in front of later ones: those timed up to the open span's
    // start less its pre-roll (or `nextSpanStartFrame`), all of them once
    // the span overflowed or has a lexical token.
    static std::vector<std::int64_t> partialPublicationTokenIds(const std::vector<std::int64_t>& liveIds,
                                                                const std::vector<TokenTiming>& liveTimings,
                                                                const std::set<std::int64_t>& langTagTokenIds,
                                                                std::optional<OpenSpan> openSpan,
                                                                std::int64_t nextSpanStartFrame);
    // Spans that closed with speech and no lexical token, and rescues that
    // inserted tokens, since the last reset.
    std::int64_t detectedBlankSpanCount() const;
    std::int64_t blankRescueCount() const;

    // A final transcript as a sentence: trimmed, its first character
    // upper-cased and an end mark added when it has none ("。" for a
    // language code starting "zh" or "ja", "." otherwise). Text that is
    // empty or only white space comes back as it was.
    static std::string tidyTerminalPunctuation(std::string_view text, std::optional<std::string_view> language);

private:
    using Options = std::optional<platform::coreml::MLPredictionOptions>;
    // Everything a chunk changes, kept aside and taken only when the chunk has
    // decoded whole: a failed chunk stays buffered and a retry must start from
    // exactly the state before it, or its tokens would come out twice.
    struct ChunkState {
        std::int32_t token = 0;
        Array h, c;
        std::vector<std::int64_t> newTokens;
        std::vector<TokenTiming> newTimings;
        std::optional<std::string> firstDetectedLanguage;
    };
    // The next chunk's encoder output and the caches and mel cache after it.
    struct PrefetchResult {
        Array encoded, encoderProj, cacheChannel, cacheTime, cacheLen, melCache;
    };
    class PrefetchTask;
    struct BlankSpanTracking {
        std::int64_t frameCursor = 0;
        bool spanOpen = false;
        std::int64_t spanStartFrame = 0;
        std::int64_t spanLastSpeechFrame = 0;
        std::int64_t spanSpeechWindows = 0;
        std::int64_t spanPreRollFrames = 0;
        std::int64_t silentWindowRun = 0;
        std::vector<float> spanAudio;
        bool spanOverflowed = false;
        std::vector<float> preRollTail;
        bool inBlankRescue = false;
        std::int64_t detectedBlankSpanCount = 0;
        std::int64_t blankRescueCount = 0;
    };

    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                              const std::filesystem::path& metadataPath);

    bool hasDecodePath() const;
    void requireReady(bool needTokenizer) const;
    void loadFromSharedLocked(const SharedNemotronMultilingualModels& models);
    void applyForcedPrefixIfNeeded();
    void seedForcedPrefixLogged();
    void resetLocked();
    void resetStates();
    void decodeBufferedChunks(const std::stop_token& stopToken);
    void processChunkTracked(std::span<const float> chunk, std::optional<std::span<const float>> nextChunk);
    void processChunk(std::span<const float> chunk, std::optional<std::span<const float>> nextChunk);
    void decodeGreedy(ChunkState& state, const platform::coreml::MLMultiArray& encoded, const Array& encoderProj,
                      std::int64_t frames);
    void appendTokenTiming(ChunkState& state, std::int64_t tokenId, std::int64_t frameInChunk);

    // One decode step: the token and the decoder state after it. Each
    // names its failure, as the greedy loop and the speculative drain word
    // them differently.
    struct StepOutput {
        std::int64_t token = 0;
        Array h, c;
    };
    StepOutput runProjectionStep(const Array& token, const Array& length, const Array& h, const Array& c,
                                 const Array& projectionStep, std::string_view failure);
    StepOutput runArgmaxStep(const Array& token, const Array& length, const Array& h, const Array& c,
                             const Array& encoderStep, std::string_view failure);
    StepOutput runLogitsStep(const Array& token, const Array& length, const Array& h, const Array& c,
                             const Array& encoderStep, std::string_view failure);
    // With `storedOptions` false both predictions get fresh options.
    StepOutput runSeparateStep(const Model& decoder, const Array& token, const Array& length, const Array& h,
                               const Array& c, const Array& encoderStep, std::string_view decoderFailure,
                               std::string_view jointFailure, bool storedOptions = true);
    void emitToken(ChunkState& state, std::int64_t id, std::int64_t frameInChunk, Array h, Array c);
    void runSpeculative(ChunkState& state, const platform::coreml::MLMultiArray& encoded,
                        const platform::coreml::MLMultiArray& encoderProj, std::int64_t frames, const Model& decoder,
                        const Model& jointBatched);
    void drainFrame(ChunkState& state, const platform::coreml::MLMultiArray& encoded,
                    const platform::coreml::MLMultiArray& encoderProj, std::int64_t frame, const Model& decoder);
    static bool smartSpeculativeEnabled();
    std::int64_t selectToken(const platform::coreml::MLMultiArray& logits);
    void traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const;
    void rebuildVocabularyBias();
    void loadLogitsStepDecoderForVocabulary();
    bool vocabularyBiasPrefersLogitsLocked() const;
    // The next chunk's features and encoder pass on a thread of their own,
    // or nothing when the next chunk is not to be computed ahead. The task
    // touches nothing of the manager; dropping it waits for it.
    std::shared_ptr<PrefetchTask> startPrefetch(std::optional<std::span<const float>> nextChunk, bool stateful,
                                                const Array& cacheChannel, const Array& cacheTime,
                                                const Array& cacheLen, const Array& melCache) const;
    // Waits for the task; a failure is logged and gives nothing.
    std::optional<PrefetchResult> takePrefetch(PrefetchTask& task) const;
    void publishPartialTranscript(bool isFinal);
    static bool rescueTrackingActive();
    void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame);
    void closeSpanAndMaybeRescue();
    void rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    void resetStatesForRescue();
    void resetRescueState();
    static bool spanEmittedLexicalToken(const std::vector<TokenTiming>& timings, std::int64_t startFrame,
                                        std::int64_t lastSpeechFrame);
    FinishResult finishLocked(const std::stop_token& stopToken);

    mutable std::mutex mutex_;
    AppLogger logger_;
    AudioConverter audioConverter_;
    NemotronMultilingualStreamingConfig config_;
    platform::coreml::MLModelConfiguration mlConfiguration_;
    std::optional<std::filesystem::path> modelDirectory_;
    std::optional<NemotronMelExtractor> melExtractor_;
    std::optional<NemotronMelExtractor> prefetchMelExtractor_;
    Model encoder_, decoder_, joint_, decoderJoint_, decoderJointArgmax_, decoderJointNoEncProj_,
        jointNoEncProjBatched_;
    bool encoderIsStateful_ = false;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    std::int64_t jointNoEncProjBatchedK_ = 8;
    std::shared_ptr<platform::coreml::MLState> encoderState_;
    Options encoderOptions_, decoderOptions_, jointOptions_, decoderJointOptions_, decoderJointArgmaxOptions_,
        decoderJointNoEncProjOptions_, jointNoEncProjBatchedOptions_;
    Array encoderStepBuf_, encoderProjStepBuf_, tokenInputBuf_, tokenLenBuf_;

    Array encProjBatchReusable_;
    std::int64_t specWindowsTotal_ = 0, specWindowsAllBlank_ = 0, specWindowsHitNonBlank_ = 0;
    std::vector<CustomVocabularyTerm> vocabularyTerms_;
    std::unique_ptr<NemotronVocabularyBias> vocabularyBias_;

    bool appendTerminalPunctuation_ = false;
    PartialCallback partialCallback_;
    std::vector<float> audioBuffer_;
    std::size_t audioBufferOffset_ = 0;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::optional<std::string> firstDetectedLanguage_;
    Array cacheChannel_, cacheTime_, cacheLen_, melCache_, hState_, cState_;
    Array prefetchedEncoded_, prefetchedEncoderProj_;
    std::int64_t prefetchedChunkCount_ = 0;
    std::int32_t lastToken_ = 0;
    std::int32_t currentPromptId_ = 0;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;
    std::int64_t partialPublicationSuppressionDepth_ = 0;
    std::optional<std::string> lastDeliveredPartialText_;
    std::int64_t processedChunks_ = 0;
    std::int64_t lastFinishTokenCount_ = 0;
    std::optional<std::string> lastFinishDetectedLanguage_;
    std::int64_t lastFinishProcessedChunks_ = 0;
    std::uint64_t prepNanos_ = 0, encNanos_ = 0, decNanos_ = 0;
    std::int64_t chunkCount_ = 0;
    std::int64_t vadSkipCount_ = 0;
    std::int64_t vadConsecutiveLowChunks_ = 0;
    BlankSpanTracking rescue_;
};

} // namespace korvane
