/*
 * Turns a stream of audio buffers into text with a windowed encoder and an RNN-T decoder. Samples
 * pile up in samples_, the windower picks overlapping windows, and each window decodes just the
 * encoder frames no earlier window covered. Tokens go straight into the transcript or, with
 * vocabulary boosting, wait with their audio until a segment is rescored and committed. Models
 * must be loaded before processing; then come appendAudio, processBufferedAudio, finish, and reset
 * before the next stream. Public methods take mutex_, private helpers expect it held, and
 * callbacks run under it.
 */
#include "Korvane/Streaming/StreamingUnifiedAsrManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Streaming/StreamingAsrUtils.h"
#include "Korvane/Streaming/UnifiedEncoderFeatureProvider.h"
#include "platform/foundation/DomainError.h"

#include <algorithm>
#include <set>
#include <utility>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::string_view streamingVocabFile = "vocab.json";
constexpr std::int64_t melHop = 160;

// Line breaks are part of the text; only the blanks around it go.
std::string trimmedOfBlanks(const std::string& text) {
    constexpr std::string_view blanks = " \t";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    // The second search cannot fail, since a non-blank character was just found. " a\n " becomes
    // "a\n".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string joinedTokens(std::vector<TokenTiming>::const_iterator first,
                         std::vector<TokenTiming>::const_iterator last) {
    std::string text;
    for (auto it = first; it != last; ++it) text += it->token;
    return text;
}

// A token that starts where the previous one has not ended yet cuts that
// one back, never before its own start.
void appendTiming(std::vector<TokenTiming>& timings, const TokenTiming& timing) {
    // A token at 4.04 s cuts a previous 4.00 to 4.08 back to 4.00 to 4.04. Two tokens from the
    // same frame leave the first with zero length, never a negative one.
    if (!timings.empty() && timings.back().endTime > timing.startTime)
        timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
    timings.push_back(timing);
}

} // namespace

// windower_ is built from config_, since the parameter has been moved from by then. Members
// initialise in the order they are declared, so config_ must stay declared before windower_.
StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : logger_("UnifiedStreaming"), config_(std::move(config)), encoderPrecision_(encoderPrecision), windower_(config_),
      mlConfiguration_(configuration
                           ? *configuration
                           : MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine)) {}

StreamingUnifiedAsrManager::~StreamingUnifiedAsrManager() = default;

std::string StreamingUnifiedAsrManager::modelTitle() const {
    return config_.family().displayName();
}

std::string StreamingUnifiedAsrManager::displayName() const {
    return modelTitle() + " (" + std::to_string(config_.latencyMs()) + "ms)";
}

MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

// Takes effect at the next load; models already loaded keep the configuration they were built
// with.
void StreamingUnifiedAsrManager::setMlConfiguration(MLModelConfiguration configuration) {
    std::lock_guard lock(mutex_);
    mlConfiguration_ = std::move(configuration);
}

void StreamingUnifiedAsrManager::loadModels() {
    loadModels(std::optional<fs::path>{}, std::nullopt, DownloadProgressHandler{});
}

// Hands the repository and the files this precision and context need to ModelHub, which runs the
// loading step. The lock is held throughout, download included, so other calls on this object
// wait. A configuration passed in replaces the stored one and stays for later loads.
void StreamingUnifiedAsrManager::loadModels(const std::optional<fs::path>& modelsRoot,
                                            const std::optional<MLModelConfiguration>& configuration,
                                            const DownloadProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    if (configuration) mlConfiguration_ = *configuration;
    const fs::path root = modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    const UnifiedModelFamily& family = config_.family();
    const Repo repository = family.repo();
    const fs::path folder = root / std::string(folderName(repository));
    const std::set<std::string> required{family.streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
                                         family.decoderFile(), family.jointDecisionFile(), std::string(streamingVocabFile)};
    const std::optional<std::string> variant =
        encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt;
    ModelHub::loadWithRecovery(repository, root, required, variant, DownloadConfig::defaultConfig, progressHandler,
                               [&] { loadModelsFromFolder(folder); });
}

void StreamingUnifiedAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    loadModelsFromFolder(folder);
}

// Builds every model part from one folder; the caller holds mutex_. melExtractor_ is set last, so
// when a first load throws on the way, processBufferedAudio and finish still see an unloaded
// manager. Buffered audio and transcript are not cleared here.
void StreamingUnifiedAsrManager::loadModelsFromFolder(const fs::path& folder) {
    const UnifiedModelFamily& family = config_.family();
    logger_.info("Loading " + modelTitle() + " CoreML models from " + folder.string() + "...");

    // The decoder and the joint model run on the CPU whatever the caller configured;
    // mlConfiguration_ governs the encoder alone.
    MLModelConfiguration stepConfiguration;
    stepConfiguration.computeUnits = MLComputeUnits::cpuOnly;
    MLModelConfiguration encoderConfiguration = mlConfiguration_;
    // Some accelerators cannot plan the 8-bit encoder on the GPU; the Neural
    // Engine with the CPU can.
    if (encoderPrecision_ == UnifiedEncoderPrecision::int8 && mlConfiguration_.computeUnits == MLComputeUnits::all) {
        encoderConfiguration = MLModelConfiguration{};
        encoderConfiguration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    }

    try {
        encoder_ = std::make_shared<const MLModel>(
            folder / family.streamingEncoderFile(encoderPrecision_, config_.contextSuffix()), encoderConfiguration);
    } catch (...) {
        if (encoderPrecision_ == UnifiedEncoderPrecision::int8)
            logger_.error("int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot "
                          "build an execution plan on any compute unit even from an intact download \u2014 retry "
                          "with encoderPrecision: .fp16. Underlying error: " +
                          platform::foundation::localizedDescription(std::current_exception()));
        // Rethrows the same exception, so the log line adds advice without changing what the
        // caller gets.
        throw;
    }
    decoder_ = std::make_shared<const MLModel>(folder / family.decoderFile(), stepConfiguration);
    jointDecision_ = std::make_shared<const MLModel>(folder / family.jointDecisionFile(), stepConfiguration);
    tokenizer_ = std::make_shared<const Tokenizer>(folder / std::string(streamingVocabFile));
    // Stays null for a family without a prompt id; processWindow passes it to the encoder's inputs
    // either way.
    promptIdArray_.reset();
    if (const auto promptId = family.promptId()) {
        promptIdArray_ = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
        promptIdArray_->setValue(0, *promptId);
    }
    // A new decoder object also means that no decoding state from earlier audio survives a reload.
    rnntDecoder_.emplace(decoder_, jointDecision_, config_);
    melExtractor_ = UnifiedMelExtractor::make(config_.melFeatures(), config_.windowSamples());
    logger_.info(modelTitle() + " models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

// Can be called in mid-stream: tokens decoded from here on are rescored, earlier text is not.
void StreamingUnifiedAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                             std::optional<VocabularyRescorer::Config> config,
                                                             VocabularyBoostingSession::Thresholds thresholds) {
    std::lock_guard lock(mutex_);
    const std::size_t terms = vocabulary.terms.size();
    // Built before any member changes, so if construction throws, the previous session and
    // transcript remain as they were.
    VocabularyBoostingSession session(std::move(vocabulary), std::move(ctcModels),
                                      config ? *config : VocabularyBoostingSession::itnDefaultConfig(), thresholds);
    vocabularyBoosting_.emplace(std::move(session));
    vocabAudio_.clear();
    // Vocabulary audio begins at the end of what has arrived: with samples_ starting at 32000 and
    // holding 8000, that is 40000. From here both buffers end at the same stream position, which
    // appendAudio and the trimming functions preserve.
    vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
    // What was decoded before the vocabulary existed stays as it was heard.
    rescoredTranscript_ += transcriptCache_;
    transcriptCache_.clear();
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
}

bool StreamingUnifiedAsrManager::vocabularyBoostingEnabled() const {
    std::lock_guard lock(mutex_);
    return vocabularyBoosting_.has_value();
}

// Only converts and stores; no decoding happens until processBufferedAudio or finish.
void StreamingUnifiedAsrManager::appendAudio(const platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    std::vector<float> converted;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, converted);
    // Both buffers get the same samples but are trimmed by different rules, so each needs its own
    // copy and its own start position.
    samples_.insert(samples_.end(), converted.begin(), converted.end());
    if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), converted.begin(), converted.end());
}

void StreamingUnifiedAsrManager::processBufferedAudio(std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    if (!melExtractor_ || !encoder_ || !decoder_ || !jointDecision_) throw ASRError::notInitialized();
    runWindows(false, stopToken);
    maybeRescoreSegment(false);
}

// Asks the windower for the final windows too, then commits the pending words whatever the
// segment's length. The stream state stays in place afterwards, so the transcript can still be
// read until reset.
std::string StreamingUnifiedAsrManager::finish(std::stop_token stopToken) {
    std::lock_guard lock(mutex_);
    if (!melExtractor_ || !encoder_ || !decoder_ || !jointDecision_ || !tokenizer_) throw ASRError::notInitialized();
    runWindows(true, stopToken);
    maybeRescoreSegment(true);
    return currentTranscript();
}

// Repeats until the windower has no further plan, since one large buffer can hold several windows.
// Cancellation is looked at between windows, so a window is never left half done by it and the
// results of earlier ones are kept.
void StreamingUnifiedAsrManager::runWindows(bool isFinal, const std::stop_token& stopToken) {
    while (true) {
        if (stopToken.stop_requested()) throw CancellationError();
        // The windower works in positions from the start of the stream, so the samples already
        // trimmed are added back.
        const auto plan =
            windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal);
        if (!plan) return;
        processWindow(*plan);
        trimSamples();
    }
}

// Takes one window from samples to emitted tokens. Neighbouring windows overlap to give the
// encoder context, so most of the care here goes into decoding each frame once.
void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::Plan& plan) {
    if (!melExtractor_ || !encoder_) throw ASRError::notInitialized();
    // The plan counts from the stream's start and samples_ from its first kept sample: a start of
    // 48000 with samplesGlobalStart_ at 32000 is index 16000.
    const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
    const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
    if (localStart < 0 || static_cast<std::int64_t>(samples_.size()) < localEnd)
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");

    const std::int64_t windowSamples = config_.windowSamples();
    // A window shorter than the full size is padded with zeros at the end; the true count goes to
    // the extractor beside it.
    std::vector<float> window(static_cast<std::size_t>(windowSamples), 0.0f);
    const std::int64_t count = std::min(localEnd - localStart, windowSamples);
    std::copy_n(samples_.begin() + localStart, count, window.begin());
    const auto features = melExtractor_->features(window, count);

    const auto output =
        encoder_->prediction(UnifiedEncoderFeatureProvider(features.mel, features.length, promptIdArray_));
    const auto encodedValue = output->featureValue("encoder");
    const auto lengthValue = output->featureValue("encoder_length");
    const auto encoded = encodedValue ? encodedValue->multiArrayValue() : nullptr;
    const auto length = lengthValue ? lengthValue->multiArrayValue() : nullptr;
    if (!encoded || !length || length->count() < 1 || encoded->shape().size() < 3)
        throw ASRError::processingFailed("Unified encoder failed to produce output");

    // A reported length beyond the output, or negative, must not make the
    // decoder read outside it.
    const double reported = length->value(0);
    // NaN fails the comparison and becomes 0. The cap keeps the cast to a 64-bit integer within
    // range, even for infinity.
    const std::int64_t valid = reported > 0 ? static_cast<std::int64_t>(std::min(reported, 1e15)) : 0;
    // lo and hi are frames within this window, hi exclusive. With startFrame 100, decodedFrames
    // 170, 250 valid frames and a right context of 7, lo is 70 and hi 243, so decodedFrames
    // becomes 343. The right-context frames are held back for a later window, which sees more
    // audio after them.
    const std::int64_t lo = windower_.decodedFrames - plan.startFrame;
    const std::int64_t hi = std::min(encoded->shape()[2], valid) - plan.rightContextFrames;
    // Nothing new to decode still counts as a processed chunk, and decodedFrames stays put.
    if (lo < 0 || hi <= lo) {
        ++processedChunks_;
        return;
    }
    // Moved on before the callback and the decoder run, so if either throws, the next window
    // begins after these frames.
    windower_.decodedFrames = plan.startFrame + hi;
    if (!rnntDecoder_) {
        ++processedChunks_;
        return;
    }

    const UnifiedRnntDecoder::FrameRange range{lo, hi};
    // Runs before decoding and passes on the outputs that are multi-arrays, others being left out.
    // The range is relative to the window; startFrame turns it into stream frames.
    if (onEncoderOutput_) {
        std::map<std::string, std::shared_ptr<MLMultiArray>> arrays;
        for (const auto& name : output->featureNames())
            if (const auto value = output->featureValue(name); value && value->multiArrayValue())
                arrays.emplace(name, value->multiArrayValue());
        onEncoderOutput_(arrays, range, plan.startFrame);
    }
    const auto emissions = rnntDecoder_->decode(*encoded, range, plan.startFrame);
    // Ids are recorded even when the vocabulary has no piece for them; such tokens are missing
    // from text and timings only.
    for (const auto& emission : emissions) accumulatedTokenIds_.push_back(emission.token);

    if (tokenizer_ && !emissions.empty()) {
        const auto& vocabulary = tokenizer_->vocabulary();
        const double frameSeconds =
            static_cast<double>(config_.frameSamples()) / static_cast<double>(config_.sampleRate());
        for (const auto& emission : emissions) {
            const auto piece = vocabulary.find(emission.token);
            if (piece == vocabulary.end()) continue;
            // Frames count from the start of the stream. With 1280 samples per frame at 16000 Hz a
            // frame lasts 0.08 s, so frame 50 gives 4.00 to 4.08.
            const double start = static_cast<double>(emission.frame) * frameSeconds;
            const TokenTiming timing{StreamingAsrUtils::spacedPiece(piece->second), emission.token, start, start + frameSeconds,
                                     emission.prob};
            appendTiming(pendingTokenTimings_, timing);
            // With boosting the text is put together from vocabTimings_, so adding it to
            // transcriptCache_ as well would keep it in two places.
            if (vocabularyBoosting_)
                appendTiming(vocabTimings_, timing);
            else
                transcriptCache_ += timing.token;
        }
    }
    ++processedChunks_;
    if (!emissions.empty() && partialCallback_) partialCallback_(currentTranscript());
}

// With boosting the result is the committed text followed by the pending tokens as decoded, so the
// tail can still change when its segment is rescored. Callers hold mutex_.
std::string StreamingUnifiedAsrManager::currentTranscript() const {
    if (!vocabularyBoosting_) return trimmedOfBlanks(transcriptCache_);
    return trimmedOfBlanks(rescoredTranscript_ + joinedTokens(vocabTimings_.begin(), vocabTimings_.end()));
}

// Keeps one full window before the consumed position, because later windows reach back for
// context. With 240000 consumed and windows of 160000, samples before 80000 go. Early in the
// stream keepFrom is negative and nothing is dropped.
void StreamingUnifiedAsrManager::trimSamples() {
    const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    if (samplesGlobalStart_ >= keepFrom) return;
    const std::int64_t drop = keepFrom - samplesGlobalStart_;
    // Dropping more than is held would put the start position ahead of the data, so the buffer
    // waits for more samples.
    if (static_cast<std::int64_t>(samples_.size()) < drop) return;
    samples_.erase(samples_.begin(), samples_.begin() + drop);
    samplesGlobalStart_ = keepFrom;
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return currentTranscript();
}

// Drains the same list as consumeWordTimings, so a token is handed out by one of the two and only
// once. The timings describe the decoded tokens, not rescored text.
std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingTokenTimings_, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
    std::lock_guard lock(mutex_);
    // Words are built from what is pending now, so a word whose last pieces are not decoded yet
    // comes out in parts across two calls.
    return buildWordTimings(std::exchange(pendingTokenTimings_, {}));
}

std::vector<VocabularyRescorer::RescoringResult> StreamingUnifiedAsrManager::consumeVocabularyReplacements() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingVocabReplacements_, {});
}

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Returns to an empty stream but keeps the models, the callbacks and the vocabulary session.
// Sample starts, windower positions and both buffers share one time line, so they must go back to
// zero together; otherwise processWindow would compute wrong local indices.
void StreamingUnifiedAsrManager::resetLocked() {
    samples_.clear();
    samplesGlobalStart_ = 0;
    windower_.consumedSamples = 0;
    windower_.decodedFrames = 0;
    windower_.finalFlushEmitted = false;
    accumulatedTokenIds_.clear();
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    processedChunks_ = 0;
    rescoredTranscript_.clear();
    vocabTimings_.clear();
    vocabAudio_.clear();
    vocabAudioGlobalStart_ = 0;
    pendingVocabReplacements_.clear();
    if (rnntDecoder_) rnntDecoder_->reset();
}

// Afterwards processing throws notInitialized until models are loaded again. The reset comes first
// because it still uses rnntDecoder_.
void StreamingUnifiedAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    try {
        resetLocked();
    } catch (...) {
        // Releasing the models matters more than a fresh decoder state.
    }
    encoder_.reset();
    decoder_.reset();
    jointDecision_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    melExtractor_.reset();
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

// An empty callback turns the reports off. The swap waits for mutex_, so it cannot happen in the
// middle of a window.
void StreamingUnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingUnifiedAsrManager::setEncoderOutputCallback(EncoderOutputCallback callback) {
    std::lock_guard lock(mutex_);
    onEncoderOutput_ = std::move(callback);
}

std::vector<std::int64_t> StreamingUnifiedAsrManager::accumulatedTokenIds() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenIds_;
}

std::int64_t StreamingUnifiedAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

// Returns a copy, so changing it does not affect the stream.
UnifiedStreamingWindower StreamingUnifiedAsrManager::windower() const {
    std::lock_guard lock(mutex_);
    return windower_;
}

std::int64_t StreamingUnifiedAsrManager::samplesGlobalStart() const {
    std::lock_guard lock(mutex_);
    return samplesGlobalStart_;
}

std::size_t StreamingUnifiedAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

std::int64_t StreamingUnifiedAsrManager::vocabAudioGlobalStart() const {
    std::lock_guard lock(mutex_);
    return vocabAudioGlobalStart_;
}

std::size_t StreamingUnifiedAsrManager::vocabAudioSampleCount() const {
    std::lock_guard lock(mutex_);
    return vocabAudio_.size();
}

// Returns how many leading tokens form the segment. The last word may still grow, so the cut falls
// before the last token that starts with a blank: " he", "llo", " wor", "ld" gives 2. Index 0 is
// never returned, as the segment would be empty; a single unfinished word gives nothing unless
// forced.
std::optional<std::size_t> StreamingUnifiedAsrManager::vocabSegmentCut(const std::vector<TokenTiming>& timings,
                                                                       bool force) {
    if (timings.empty()) return std::nullopt;
    if (force) return timings.size();
    for (std::size_t index = timings.size(); index-- > 1;)
        if (!timings[index].token.empty() && timings[index].token.front() == ' ') return index;
    return std::nullopt;
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                                         double segmentStartSeconds) {
    std::vector<TokenTiming> local;
    for (TokenTiming timing : timings) {
        if (timing.startTime < segmentStartSeconds) continue;
        timing.startTime -= segmentStartSeconds;
        timing.endTime = std::max(0.0, timing.endTime - segmentStartSeconds);
        local.push_back(std::move(timing));
    }
    return local;
}

// Moves the start position along with the erase, so token times still map to the right samples.
// count must not exceed the samples held.
void StreamingUnifiedAsrManager::dropVocabAudio(std::int64_t count) {
    if (count <= 0) return;
    vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
    vocabAudioGlobalStart_ += count;
}

// The point at which waiting for a word boundary ends. With 10-second segments at 16000 Hz and
// windows of 160000 samples it would be 320000.
std::int64_t StreamingUnifiedAsrManager::vocabAudioLimitSamples() const {
    return static_cast<std::int64_t>(vocabSegmentSeconds * static_cast<double>(config_.sampleRate())) +
           config_.windowSamples();
}

// Decides whether the pending words are ready, rescores them against their audio, commits the
// result and trims the audio. It waits for a segment's worth of audio, then for a word boundary;
// past the limit, or when forced, it takes all pending tokens, even in mid-word.
void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force) {
    if (!vocabularyBoosting_) return;
    const double sampleRate = static_cast<double>(config_.sampleRate());
    const auto held = [&] { return static_cast<std::int64_t>(vocabAudio_.size()); };
    // Without pending words one window of audio is all a segment could
    // still need: tokens not decoded yet come from the newest window.
    const auto keepOneWindow = [&] {
        if (held() > config_.windowSamples()) dropVocabAudio(held() - config_.windowSamples());
    };
    if (vocabTimings_.empty()) {
        keepOneWindow();
        return;
    }
    const bool overLimit = !force && held() > vocabAudioLimitSamples();
    if (!force && !overLimit && static_cast<double>(held()) < vocabSegmentSeconds * sampleRate) return;
    const auto cut = vocabSegmentCut(vocabTimings_, force || overLimit);
    // No word boundary yet: the tokens stay pending and the next call tries again with more audio.
    if (!cut) return;

    const auto segmentEnd = vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut);
    const std::string text = joinedTokens(vocabTimings_.begin(), segmentEnd);
    const std::vector<TokenTiming> segment(vocabTimings_.begin(), segmentEnd);
    const auto local = segmentLocalTimings(segment, static_cast<double>(vocabAudioGlobalStart_) / sampleRate);

    std::string newText = text;
    // Tokens heard from audio older than the vocabulary audio cannot be
    // judged against it; they are committed as decoded.
    if (local.size() == segment.size()) {
        // The session gets all held audio, which may run past the segment. Without an output the
        // decoded text stands.
        if (const auto output = vocabularyBoosting_->rescore(text, local, vocabAudio_)) {
            // A leading blank in the decoded text separates it from what is already committed, so
            // it is put back in front of the rescored text.
            if (output->wasModified) newText = (!text.empty() && text.front() == ' ' ? " " : "") + output->text;
            for (const auto& replacement : output->replacements)
                if (replacement.shouldReplace) pendingVocabReplacements_.push_back(replacement);
        }
    }
    // Text is committed and its tokens removed together, so currentTranscript neither loses nor
    // repeats the segment. The erase also ends the use of segmentEnd.
    rescoredTranscript_ += newText;
    vocabTimings_.erase(vocabTimings_.begin(), segmentEnd);

    // Audio is kept from a little before the first pending word. If it starts at 14.0 s with a
    // pre-roll of 0.5 s at 16000 Hz, keepFrom is 216000; held audio starting at 160000 loses 56000
    // samples.
    if (!vocabTimings_.empty()) {
        const auto keepFrom =
            static_cast<std::int64_t>((vocabTimings_.front().startTime - vocabPreRollSeconds) * sampleRate);
        if (vocabAudioGlobalStart_ < keepFrom) dropVocabAudio(std::min(keepFrom - vocabAudioGlobalStart_, held()));
    } else if (force) {
        dropVocabAudio(held());
    } else {
        // The stream goes on: the words still to be decoded need their audio.
        keepOneWindow();
    }
    // processWindow has already reported the decoded text, so another report is due only when
    // rescoring changed it.
    if (newText != text && partialCallback_) partialCallback_(currentTranscript());
}

} // namespace korvane
