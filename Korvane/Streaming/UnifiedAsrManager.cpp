/*
 * Transcribes whole clips by cutting them into overlapping 15 s windows, encoding and decoding
 * each on its own, and merging the tokens into one sequence. The transcribe methods and finish
 * share this path: decodedTokens runs transcribeWindow per window, the tokenizer makes the text,
 * and a vocabulary session, if configured, may rescore it. Models must be loaded first, or these
 * calls throw. Buffered use collects audio through appendAudio and does the work in finish. Public
 * methods that touch changing state take the lock, while the private helpers rely on their caller
 * holding it.
 */
#include "Korvane/Streaming/UnifiedAsrManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/Streaming/StreamingAsrUtils.h"
#include "Korvane/Streaming/UnifiedEncoderFeatureProvider.h"
#include "platform/foundation/DomainError.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::string_view unifiedVocabFile = "vocab.json";
// Sizes both the window buffer and the mel extractor. The layout's windows must not be longer,
// because transcribeWindow copies them into a buffer of this length.
constexpr std::int64_t windowSeconds = 15;

std::string_view variantOf(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? "offline" : "offline-fp16";
}

// Once a non-blank character is found, the search from the end must find one too, so the length is
// at least 1. Text made only of blanks gives an empty string.
std::string trimmed(const std::string& text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<std::int64_t> idsOf(const std::vector<DecodedToken>& tokens) {
    std::vector<std::int64_t> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens) ids.push_back(token.token);
    return ids;
}

} // namespace

UnifiedAsrManager::UnifiedAsrManager(std::optional<MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : logger_("UnifiedOffline"), config_(std::move(config)), encoderPrecision_(encoderPrecision), layout_(config_),
      mlConfiguration_(configuration
                           ? *configuration
                           : MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine)) {}

UnifiedAsrManager::~UnifiedAsrManager() = default;

std::string UnifiedAsrManager::displayName() const {
    return config_.family().displayName() + " (offline 15s batch)";
}

MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

// Read from the loaded models and not from mlConfiguration_, because loading fixes the units of
// the decoder and the joint decision and may change the encoder's. Nothing is returned until all
// three are present.
std::optional<UnifiedAsrManager::LoadedComputeUnits> UnifiedAsrManager::loadedComputeUnits() const {
    std::lock_guard lock(mutex_);
    if (!encoder_ || !decoder_ || !jointDecision_) return std::nullopt;
    return LoadedComputeUnits{encoder_->configuration().computeUnits, decoder_->configuration().computeUnits,
                              jointDecision_->configuration().computeUnits};
}

void UnifiedAsrManager::loadModels() {
    loadModels(std::optional<fs::path>{}, std::nullopt, DownloadProgressHandler{});
}

// The lock is held through download and load, so other locking calls wait until both are done. A
// configuration given here is stored first and stays for later loads even if this one fails.
void UnifiedAsrManager::loadModels(const std::optional<fs::path>& modelsRoot,
                                   const std::optional<MLModelConfiguration>& configuration,
                                   const DownloadProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    if (configuration) mlConfiguration_ = *configuration;
    const fs::path root = modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    const Repo repository = config_.family().repo();
    // The hub keeps the repository in its folder below the root, which is
    // where the load step reads it.
    const fs::path folder = root / std::string(folderName(repository));
    const UnifiedModelFamily& family = config_.family();
    // Only the encoder of the chosen precision is required, so the other precision's file need not
    // be in the folder.
    const std::set<std::string> required{family.offlineEncoderFile(encoderPrecision_), family.decoderFile(),
                                         family.jointDecisionFile(), std::string(unifiedVocabFile)};
    // The load step is the function that takes no lock, because this method already holds it.
    ModelHub::loadWithRecovery(repository, root, required, std::string(variantOf(encoderPrecision_)),
                               DownloadConfig::defaultConfig, progressHandler, [&] { loadModelsFromFolder(folder); });
}

void UnifiedAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    loadModelsFromFolder(folder);
}

void UnifiedAsrManager::loadModelsFromFolder(const fs::path& folder) {
    const UnifiedModelFamily& family = config_.family();
    logger_.info("Loading " + family.displayName() + " offline CoreML models from " + folder.string() + "...");

    MLModelConfiguration encoderConfiguration = mlConfiguration_;
    // Some accelerators cannot plan the 8-bit encoder on the GPU; the Neural
    // Engine with the CPU can.
    if (encoderPrecision_ == UnifiedEncoderPrecision::int8 && mlConfiguration_.computeUnits == MLComputeUnits::all) {
        // Starts from a fresh configuration, so no other setting of mlConfiguration_ reaches the
        // encoder in this case. The stored configuration itself is left as it was.
        encoderConfiguration = MLModelConfiguration{};
        encoderConfiguration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    }
    // The decoder and the joint decision run on the CPU whatever mlConfiguration_ says.
    MLModelConfiguration stepConfiguration;
    stepConfiguration.computeUnits = MLComputeUnits::cpuOnly;

    try {
        // From here on each member is replaced as soon as its piece has loaded. A throw part-way
        // leaves the earlier members new and the later ones as they were.
        encoder_ = std::make_shared<const MLModel>(folder / family.offlineEncoderFile(encoderPrecision_),
                                                   encoderConfiguration);
    } catch (...) {
        if (encoderPrecision_ == UnifiedEncoderPrecision::int8)
            logger_.error("int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot "
                          "build an execution plan on any compute unit even from an intact download \u2014 retry "
                          "with encoderPrecision: .fp16. Underlying error: " +
                          platform::foundation::localizedDescription(std::current_exception()));
        throw;
    }
    decoder_ = std::make_shared<const MLModel>(folder / family.decoderFile(), stepConfiguration);
    jointDecision_ = std::make_shared<const MLModel>(folder / family.jointDecisionFile(), stepConfiguration);
    tokenizer_ = std::make_shared<const Tokenizer>(folder / std::string(unifiedVocabFile));
    // Cleared first, so that a family without a prompt id passes a null array to the encoder's
    // feature provider.
    promptIdArray_.reset();
    if (const auto promptId = family.promptId()) {
        promptIdArray_ = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
        promptIdArray_->setValue(0, *promptId);
    }
    // Built after both step models, since it is handed these very instances. Replacing decoder_ or
    // jointDecision_ later without rebuilding it would leave it with the old ones.
    rnntDecoder_.emplace(decoder_, jointDecision_, config_);
    // The extractor gets the full window length in samples, the same length transcribeWindow pads
    // to. At 16,000 samples per second that would be 240,000.
    melExtractor_ = UnifiedMelExtractor::make(config_.melFeatures(), windowSeconds * config_.sampleRate());
    logger_.info(family.displayName() + " offline models loaded (15 s window, 2 s overlap).");
}

void UnifiedAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                    std::optional<VocabularyRescorer::Config> config,
                                                    VocabularyBoostingSession::Thresholds thresholds) {
    std::lock_guard lock(mutex_);
    // Counted before the vocabulary is moved into the session, as the log line below still needs
    // the number.
    const std::size_t terms = vocabulary.terms.size();
    // The session is created as a local first, so a throw here leaves any earlier session in
    // place.
    VocabularyBoostingSession session(std::move(vocabulary), std::move(ctcModels),
                                      config ? *config : VocabularyBoostingSession::itnDefaultConfig(), thresholds);
    vocabularyBoosting_.emplace(std::move(session));
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) + " terms");
}

// Decodes the samples from chunkStart up to but excluding chunkEnd. The range must lie within the
// samples and be no longer than one window, as the copy below does not check it.
std::vector<DecodedToken> UnifiedAsrManager::transcribeWindow(const std::vector<float>& samples,
                                                              std::int64_t chunkStart, std::int64_t chunkEnd) {
    if (!melExtractor_ || !encoder_ || !rnntDecoder_) throw ASRError::notInitialized();
    const auto windowLength = static_cast<std::size_t>(windowSeconds * config_.sampleRate());
    // The encoder input has a fixed length, so a short last window is filled up with zeros. The
    // true sample count goes to the extractor separately, so that padding can be told from audio.
    std::vector<float> window(windowLength, 0.0f);
    std::copy(samples.begin() + chunkStart, samples.begin() + chunkEnd, window.begin());
    const auto features = melExtractor_->features(window, chunkEnd - chunkStart);

    const auto output =
        encoder_->prediction(UnifiedEncoderFeatureProvider(features.mel, features.length, promptIdArray_));
    const auto encodedValue = output->featureValue("encoder");
    const auto lengthValue = output->featureValue("encoder_length");
    const auto& encoded = encodedValue ? encodedValue->multiArrayValue() : nullptr;
    const auto& length = lengthValue ? lengthValue->multiArrayValue() : nullptr;
    // Three dimensions are needed because the size of the third is read below as the number of
    // frames.
    if (!encoded || !length || length->count() < 1 || encoded->shape().size() < 3)
        throw ASRError::processingFailed("Unified encoder failed to produce output");

    // Every window starts from a fresh decoder state. Nothing carries over from the window before;
    // the overlap is reconciled later by the merge.
    rnntDecoder_->reset();
    // A length beyond the output, or negative, must not make the decoder
    // read outside it.
    const double reported = length->value(0);
    // With 188 frames in the output, a reported 200 becomes 188 and a reported -3 becomes 0; NaN
    // also becomes 0, as it fails the comparison. The cap of 1e15 keeps the conversion to an
    // integer defined for huge values.
    const std::int64_t frames = std::clamp<std::int64_t>(
        reported > 0 ? static_cast<std::int64_t>(std::min(reported, 1e15)) : 0, 0, encoded->shape()[2]);
    // The last argument is the window's first frame counted from the start of the clip, which puts
    // the tokens of all windows on one time axis. With frames of 1280 samples, a window starting
    // at sample 128,000 starts at frame 100.
    const auto emissions = rnntDecoder_->decode(*encoded, {0, frames}, chunkStart / config_.frameSamples());
    std::vector<DecodedToken> tokens;
    tokens.reserve(emissions.size());
    for (const auto& emission : emissions) tokens.push_back({emission.token, emission.frame, emission.prob, 0});
    return tokens;
}

// Decodes the windows in order and folds each into the result so far. Sorting and the removal of
// words doubled at a seam come last, when the tokens of all windows are together.
std::vector<DecodedToken> UnifiedAsrManager::decodedTokens(const std::vector<float>& samples,
                                                           const Tokenizer& tokenizer) {
    const auto total = static_cast<std::int64_t>(samples.size());
    ArrayAudioSampleSource source(samples);
    ChunkProcessor processor(source, total, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    TokenVocabulary vocabulary;
    // The chunk processor's vocabulary has int keys. An id outside that range is left out, as the
    // cast could turn it into a different, valid id.
    for (const auto& [id, piece] : tokenizer.vocabulary())
        if (id >= INT_MIN && id <= INT_MAX) vocabulary.emplace(static_cast<int>(id), piece);
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);

    std::vector<DecodedToken> accumulated;
    std::optional<ChunkProcessor::WindowFrames> previous;
    for (const std::int64_t start : layout_.chunkStarts(total)) {
        // The last window stops at the end of the clip and may be shorter than the others.
        const std::int64_t end = std::min(total, start + layout_.windowSamples());
        auto tokens = transcribeWindow(samples, start, end);
        // Both divisions round down. With frames of 1280 samples, a window from sample 128,000 to
        // 368,000 covers frames 100 to 287, and the half frame at the end is not counted.
        const ChunkProcessor::WindowFrames frames{start / config_.frameSamples(), end / config_.frameSamples()};
        // This also holds after the first window: while earlier windows have given no tokens,
        // there is nothing to merge with and the new tokens are taken as they are.
        if (accumulated.empty()) {
            accumulated = std::move(tokens);
        } else {
            std::optional<ChunkProcessor::SeamWindows> seam;
            if (config_.seamTimingRealignment() && previous) seam = ChunkProcessor::SeamWindows{*previous, frames};
            accumulated = processor.mergeChunks(accumulated, tokens, spliceSafe, caseVariants, seam);
        }
        // Set even when the window gave no tokens, so the seam always pairs two neighbouring
        // windows.
        previous = frames;
    }
    // Several tokens can share one frame. A stable sort keeps them in the order they had, where
    // another sort could swap the pieces of a word.
    std::stable_sort(accumulated.begin(), accumulated.end(),
                     [](const DecodedToken& a, const DecodedToken& b) { return a.timestamp < b.timestamp; });
    return processor.collapseSeamWordDuplicates(accumulated, vocabulary);
}

// Gives each token a span of one frame and then shortens spans that would overlap the next token
// or run past the clip.
std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const std::vector<DecodedToken>& tokens,
                                                         double secondsPerFrame,
                                                         const std::map<std::int64_t, std::string>& vocabulary,
                                                         std::optional<double> clipDuration) {
    std::vector<TokenTiming> timings;
    for (const auto& token : tokens) {
        const auto piece = vocabulary.find(token.token);
        // Ids without a piece are skipped, as in Tokenizer::decode, so there can be fewer timings
        // than tokens.
        if (piece == vocabulary.end()) continue;
        const double start = static_cast<double>(token.timestamp) * secondsPerFrame;
        // With frames of 0.08 s, two tokens at frame 10 both start at 0.8 s. The first would end
        // at 0.88 s and is cut back to 0.8 s, leaving it with no length. The maximum keeps an end
        // from falling before its own start.
        if (!timings.empty() && timings.back().endTime > start)
            timings.back().endTime = std::max(start, timings.back().startTime);
        timings.push_back({StreamingAsrUtils::spacedPiece(piece->second), token.token, start, start + secondsPerFrame, token.confidence});
    }
    // The last frame may reach beyond the audio. In a clip of 1 s, a token from 0.96 s to 1.04 s
    // ends at 1 s instead.
    if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration)
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    return timings;
}

// Converts frames and samples to seconds with the same rate. Frames of 1280 samples at 16,000 per
// second would last 0.08 s.
std::vector<TokenTiming> UnifiedAsrManager::timingsOf(const std::vector<DecodedToken>& tokens,
                                                      const Tokenizer& tokenizer, std::size_t sampleCount) const {
    const double rate = static_cast<double>(config_.sampleRate());
    return tokenTimings(tokens, static_cast<double>(config_.frameSamples()) / rate, tokenizer.vocabulary(),
                        static_cast<double>(sampleCount) / rate);
}

// The mean token confidence, held between 0.1 and 1: tokens of 0.9 and 0.7 give 0.8. An empty text
// gets 0.1 even if tokens were decoded, and the check for no tokens also avoids a division by
// zero.
float UnifiedAsrManager::resultConfidence(const std::string& trimmedText, const std::vector<DecodedToken>& tokens) {
    if (trimmedText.empty() || tokens.empty()) return 0.1f;
    float sum = 0;
    for (const auto& token : tokens) sum += token.confidence;
    return std::max(0.1f, std::min(1.0f, sum / static_cast<float>(tokens.size())));
}

// Replaces the text and fills in the vocabulary fields. Confidence, duration and token timings
// stay those of the decoding before rescoring.
ASRResult UnifiedAsrManager::applying(const VocabularyRescorer::RescoreOutput& output, ASRResult base) {
    std::vector<VocabularyRescorer::RescoringResult> made;
    std::vector<std::string> applied;
    for (const auto& replacement : output.replacements) {
        // Candidates that were considered but not accepted are left out. An accepted one without a
        // replacement word still counts as made, so the list of applied terms can be the shorter
        // one.
        if (!replacement.shouldReplace) continue;
        made.push_back(replacement);
        if (replacement.replacementWord) applied.push_back(*replacement.replacementWord);
    }
    base.text = output.text;
    base.ctcDetectedTerms = output.detectedTerms;
    // An empty list is reported as no value, so a caller need not tell the two apart.
    base.ctcReplacements = made.empty() ? std::nullopt : std::optional(std::move(made));
    base.ctcAppliedTerms = applied.empty() ? std::nullopt : std::optional(std::move(applied));
    return base;
}

// The caller must hold the lock. When the session returns no output, the decoded text stands.
std::string UnifiedAsrManager::transcribeLocked(const std::vector<float>& samples) {
    if (!tokenizer_) throw ASRError::notInitialized();
    const auto tokenizer = tokenizer_;
    const auto tokens = decodedTokens(samples, *tokenizer);
    const std::string text = tokenizer->decode(idsOf(tokens));
    if (vocabularyBoosting_) {
        if (const auto output =
                vocabularyBoosting_->rescore(text, timingsOf(tokens, *tokenizer, samples.size()), samples))
            return output->text;
    }
    return text;
}

std::string UnifiedAsrManager::transcribe(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    return transcribeLocked(samples);
}

// Converts into a local buffer, so audio gathered by appendAudio for finish is not touched. The
// converter itself is shared with that method.
std::string UnifiedAsrManager::transcribe(const platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    std::vector<float> samples;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples);
    return transcribeLocked(samples);
}

ASRResult UnifiedAsrManager::transcribeDetailed(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    if (!tokenizer_) throw ASRError::notInitialized();
    // Taken after the lock, so time spent waiting for another call does not count as processing
    // time.
    const auto started = std::chrono::steady_clock::now();
    const auto tokenizer = tokenizer_;
    const auto tokens = decodedTokens(samples, *tokenizer);
    const std::string text = tokenizer->decode(idsOf(tokens));
    auto timings = timingsOf(tokens, *tokenizer, samples.size());
    std::optional<VocabularyRescorer::RescoreOutput> rescored;
    // Rescoring gets the text before trimming and needs the timings, which is why they are moved
    // into the result only further down.
    if (vocabularyBoosting_) rescored = vocabularyBoosting_->rescore(text, timings, samples);

    ASRResult base;
    base.text = trimmed(text);
    base.confidence = resultConfidence(base.text, tokens);
    base.duration = static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate());
    base.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    base.tokenTimings = std::move(timings);
    return rescored ? applying(*rescored, std::move(base)) : base;
}

// Rescoring changes only the text here. The timings stay those of the decoded tokens, so their
// pieces may differ from a word that was replaced.
UnifiedAsrManager::TranscriptionWithTimings
UnifiedAsrManager::transcribeWithTimings(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    if (!tokenizer_) throw ASRError::notInitialized();
    const auto tokenizer = tokenizer_;
    const auto tokens = decodedTokens(samples, *tokenizer);
    TranscriptionWithTimings result{tokenizer->decode(idsOf(tokens)), timingsOf(tokens, *tokenizer, samples.size())};
    if (vocabularyBoosting_) {
        if (auto output = vocabularyBoosting_->rescore(result.text, result.tokenTimings, samples))
            result.text = std::move(output->text);
    }
    return result;
}

void UnifiedAsrManager::appendAudio(const platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, bufferedSamples_);
}

// Does nothing, because no window is decoded before finish has the whole clip. The stop token has
// no effect here or in finish.
void UnifiedAsrManager::processBufferedAudio(std::stop_token) {}

std::string UnifiedAsrManager::finish(std::stop_token) {
    std::lock_guard lock(mutex_);
    const std::vector<float> samples = bufferedSamples_;
    std::string text = transcribeLocked(samples);
    // Cleared only once transcription has succeeded. If it throws, the audio is still buffered and
    // finish can be called again.
    bufferedSamples_.clear();
    lastTranscript_ = text;
    // Runs with the lock held, after the state has been updated, so the callback must not call
    // back into this object.
    if (partialCallback_) partialCallback_(text);
    return text;
}

void UnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Drops the audio and text of the current clip. Models, callback and vocabulary session stay, so
// new audio can follow at once.
void UnifiedAsrManager::resetLocked() {
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (rnntDecoder_) rnntDecoder_->reset();
}

void UnifiedAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    try {
        resetLocked();
    } catch (...) {
        // Releasing the models matters more than a fresh decoder state.
    }
    // The RNNT decoder was given the two step models as well, so it has to go along with these
    // pointers. Without a tokenizer the transcribe methods throw until models are loaded again;
    // the callback and the vocabulary session stay.
    encoder_.reset();
    decoder_.reset();
    jointDecision_.reset();
    rnntDecoder_.reset();
    melExtractor_.reset();
    tokenizer_.reset();
    logger_.info("UnifiedAsrManager resources cleaned up");
}

void UnifiedAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// Empty until finish has succeeded, then the text of the last finished clip until reset, cleanup
// or the next finish. The transcribe methods do not change it.
std::string UnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return lastTranscript_;
}

// Counts samples after conversion, so the number can differ from what the caller's buffers held.
std::size_t UnifiedAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return bufferedSamples_.size();
}

} // namespace korvane
