/*
 * Decodes one window of encoder frames greedily into tokens with frame stamps, durations and
 * confidences. The prediction network's output is copied into a step buffer, the joint model
 * scores it against one encoder frame, and a chosen token is fed back to the prediction network
 * before the next choice. Language filters may replace a choice on the way. The caller's decoder
 * state is changed in place and carries the last token and the time jump to the next call, so the
 * windows of one stream must be decoded in order.
 */
#include "Korvane/ASR/TdtDecoderV3.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/EncoderFrameView.h"
#include "Korvane/ASR/ReusableJointInputProvider.h"
#include "Korvane/ASR/TdtDurationMapping.h"
#include "Korvane/ML/ANEMemoryUtils.h"
#include "Korvane/ML/MLMultiArrayExtensions.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/Shared/TokenLanguageFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace korvane {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// The prediction network's inputs. It reads the state's arrays at every
// prediction, so the one provider of a call follows the state even if a
// model hands back arrays other than its backings.
class DecoderInputProvider : public MLFeatureProvider {
public:
    DecoderInputProvider(std::shared_ptr<MLMultiArray> targets, std::shared_ptr<MLMultiArray> targetLength,
                         const TdtDecoderState& state)
        : targets_(std::move(targets)), targetLength_(std::move(targetLength)), state_(state) {}

    std::set<std::string> featureNames() const override { return {"targets", "target_length", "h_in", "c_in"}; }

    std::optional<MLFeatureValue> featureValue(std::string_view featureName) const override {
        if (featureName == "targets") return MLFeatureValue(targets_);
        if (featureName == "target_length") return MLFeatureValue(targetLength_);
        if (featureName == "h_in") return MLFeatureValue(state_.hiddenState);
        if (featureName == "c_in") return MLFeatureValue(state_.cellState);
        return std::nullopt;
    }

private:
    std::shared_ptr<MLMultiArray> targets_;
    std::shared_ptr<MLMultiArray> targetLength_;
    // A reference, not a copy, so that arrays swapped in by update are seen at the next
    // prediction. The state must outlive this provider.
    const TdtDecoderState& state_;
};

// A probability as a confidence: within [0, 1], and 0 for NaN or infinity.
float clampedScore(float probability) {
    // Clamping alone would not do: NaN passes through std::clamp unchanged, and positive infinity
    // would become full confidence.
    if (!std::isfinite(probability)) return 0.0f;
    return std::clamp(probability, 0.0f, 1.0f);
}

// The vocabulary piece of a token, or nullptr.
const std::string* pieceOf(const TokenVocabulary& vocabulary, std::int64_t token) {
    // The vocabulary is keyed by int, so a wider id is turned away before the cast could wrap it
    // onto another token's key.
    if (token < std::numeric_limits<int>::min() || token > std::numeric_limits<int>::max()) return nullptr;
    const auto entry = vocabulary.find(static_cast<int>(token));
    return entry == vocabulary.end() ? nullptr : &entry->second;
}

std::string withoutWordMarks(std::string_view piece) {
    std::string text;
    text.reserve(piece.size());
    // The index moves by a whole mark or by one byte. Other multi-byte characters are copied byte
    // by byte and come out intact.
    for (std::size_t i = 0; i < piece.size();) {
        if (piece.compare(i, ASRConstants::sentencePieceWordBoundary.size(), ASRConstants::sentencePieceWordBoundary) ==
            0) {
            i += ASRConstants::sentencePieceWordBoundary.size();
        } else {
            text += piece[i++];
        }
    }
    return text;
}

// A piece that is only word marks counts as in every script.
bool isOutsideScript(const std::string& piece, Script script) {
    const std::string text = withoutWordMarks(piece);
    return !text.empty() && !TokenLanguageFilter::matches(text, script);
}

} // namespace

TdtDecoderV3::TdtDecoderV3(ASRConfig config, TdtModelInference modelInference)
    : TdtDecoderV3(AppLogger("TDT"), std::move(config), std::move(modelInference)) {}

TdtDecoderV3::TdtDecoderV3(AppLogger logger, ASRConfig config, TdtModelInference modelInference)
    : logger(std::move(logger)), config(std::move(config)), modelInference(std::move(modelInference)) {}

const std::unordered_set<std::int64_t>& TdtDecoderV3::englishBlocklistIds() {
    static const std::unordered_set<std::int64_t> ids{
        506,  547,  575,  750,  924,  1050, 1103, 1180, 1491, 1502, 1535, 1647, 1714, 1842, 1868,
        1960, 1974, 1976, 2336, 2530, 2681, 2783, 3109, 3247, 3285, 3357, 3470, 3592, 3629, 4020,
        4223, 4250, 4333, 4384, 4396, 4421, 4611, 4908, 4980, 5726, 5831, 6167, 6843, 7603,
    };
    return ids;
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(
    const std::shared_ptr<MLMultiArray>& encoderOutput, std::int64_t encoderSequenceLength,
    std::int64_t actualAudioFrames, const MLModel& decoderModel, const MLModel& jointModel,
    TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment, bool isLastChunk,
    std::int64_t globalFrameOffset, std::optional<Language> language, const TokenVocabulary* vocabulary,
    const std::optional<std::set<int>>& punctuationTokenIds, std::optional<std::int64_t> emitTokensAfterGlobalFrame,
    std::optional<std::int64_t> initialTimeIndexOverride, std::stop_token stopToken) const {
    const TdtConfig& tdt = config.tdtConfig;
    const std::int64_t blankId = tdt.blankId;

    TdtHypothesis hypothesis;
    // Both early returns leave decoderState as it was, including its time jump, and give a
    // hypothesis without tokens.
    if (encoderSequenceLength < 2) {
        hypothesis.decState = decoderState;
        return hypothesis;
    }

    const EncoderFrameView frames(encoderOutput, encoderSequenceLength, config.encoderHiddenSize);
    // Frames past the real audio are padding, so the search is bounded by whichever count is
    // smaller.
    const std::int64_t n = std::min(encoderSequenceLength, actualAudioFrames);
    const std::int64_t last = n - 1;

    std::int64_t start = 0;
    if (initialTimeIndexOverride) {
        start = *initialTimeIndexOverride;
    } else if (!decoderState.timeJump) {
        start = contextFrameAdjustment;
    } else if (*decoderState.timeJump == 0 && contextFrameAdjustment == 0) {
        // Consecutive windows overlap by 25 frames; a previous window that
        // ended exactly at its usable end resumes after the overlap.
        start = 25;
    } else {
        // A jump of 3 with an adjustment of 4 starts at frame 7; a jump of -6 with the same
        // adjustment would give -2 and is raised to 0.
        start = std::max<std::int64_t>(0, *decoderState.timeJump + contextFrameAdjustment);
    }
    if (start >= n) {
        hypothesis.decState = decoderState;
        return hypothesis;
    }

    // Buffers of this call, reused by every step.
    auto targets = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32);
    auto targetLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    *static_cast<std::int32_t*>(targetLength->dataPointer()) = 1;
    auto encoderStep =
        ANEMemoryUtils::createAlignedArray({1, config.encoderHiddenSize, 1}, MLMultiArrayDataType::float32, true);
    auto decoderStep = ANEMemoryUtils::createAlignedArray({1, TdtModelInference::decoderHiddenSize, 1},
                                                          MLMultiArrayDataType::float32, true);
    const ReusableJointInputProvider jointInputs(encoderStep, decoderStep);
    auto* encoderDestination = static_cast<float*>(encoderStep->dataPointer());
    // The stride is taken from the array because an aligned array may leave gaps between elements;
    // writing as if they were contiguous could then put values in the wrong place.
    const std::int64_t encoderDestinationStride = encoderStep->strides()[1];
    auto tokenIdOutput = ANEMemoryUtils::createAlignedArray({1, 1, 1}, MLMultiArrayDataType::int32, true);
    auto tokenProbOutput = ANEMemoryUtils::createAlignedArray({1, 1, 1}, MLMultiArrayDataType::float32, true);
    auto durationOutput = ANEMemoryUtils::createAlignedArray({1, 1, 1}, MLMultiArrayDataType::int32, true);
    const DecoderInputProvider decoderInputs(targets, targetLength, decoderState);
    // These options belong to modelInference, not to this call: predictorStep rewrites their
    // backings even though this method is const.
    auto& options = *modelInference.predictionOptions;

    // A shallow copy: it keeps the starting last token and time jump but shares the hidden and
    // cell arrays, so it cannot be used to roll the network back.
    const TdtDecoderState startingState = decoderState;
    const auto startingPredictorOutput = decoderState.predictorOutput;
    std::optional<std::int64_t> currentToken = decoderState.lastToken;
    std::shared_ptr<MLMultiArray> currentDecoderOutput;
    // Seeded from the state so that a window without new tokens still reports the previous one.
    hypothesis.lastToken = decoderState.lastToken;

    auto checkCancellation = [&] {
        if (stopToken.stop_requested()) throw CancellationError();
    };

    // One prediction-network step; the model writes the next LSTM state
    // over the current one through the backings.
    auto predictorStep = [&](std::int64_t token) {
        *static_cast<std::int32_t*>(targets->dataPointer()) = static_cast<std::int32_t>(token);
        // Clearing matters because emplace does not overwrite an existing key: without it the
        // first step's arrays would stay registered even after update had swapped in others.
        options.outputBackings.clear();
        options.outputBackings.emplace("h_out", decoderState.hiddenState);
        options.outputBackings.emplace("c_out", decoderState.cellState);
        const auto output = decoderModel.prediction(decoderInputs, options);
        decoderState.update(*output);
        return extractFeatureValue(*output, "decoder", "Invalid decoder output");
    };

    // Reads the projection from decoderStep, so normalizeDecoderProjection must have run since the
    // last prediction-network step. The final argument is true only with a language set; without
    // one, neither filter in choose does anything.
    auto jointStep = [&](std::int64_t frame) {
        return modelInference.runJointPrepared(frames, frame, decoderStep, jointModel, encoderStep, encoderDestination,
                                               encoderDestinationStride, jointInputs, tokenIdOutput, tokenProbOutput,
                                               durationOutput, language.has_value());
    };

    struct Choice {
        std::int64_t label = 0;
        float score = 0;
        std::int64_t duration = 0;
    };
    // The script filter runs first, so the French blocklist sees the label it may have put in. The
    // duration comes from the joint's own decision and stays the same when the label is replaced.
    auto choose = [&](const TdtJointDecision& decision, bool inMainLoop) {
        Choice choice{decision.tokenId, clampedScore(decision.probability), 0};
        if (inMainLoop) {
            tokenLanguageFilter(choice.label, choice.score, decision.topKIds, decision.topKLogits, language, vocabulary,
                                blankId);
            if (language == Language::french)
                applyEnglishBlocklist(choice.label, choice.score, decision.topKIds, decision.topKLogits, vocabulary,
                                      blankId);
        }
        choice.duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
        return choice;
    };

    // With an offset of 100 and a threshold of 110, a token at frame 5 has global frame 105 and is
    // suppressed, while one at frame 10 is kept. Suppressed tokens add nothing to the score, but
    // they still go through the prediction network, so later choices are conditioned on them.
    auto emit = [&](const Choice& choice, std::int64_t frame, std::int64_t duration) {
        const std::int64_t globalFrame = globalFrameOffset + frame;
        if (emitTokensAfterGlobalFrame && globalFrame < *emitTokensAfterGlobalFrame) {
            hypothesis.suppressedTokens.push_back(choice.label);
            hypothesis.suppressedTimestamps.push_back(globalFrame);
        } else {
            hypothesis.ySequence.push_back(choice.label);
            hypothesis.timestamps.push_back(globalFrame);
            hypothesis.tokenConfidences.push_back(choice.score);
            hypothesis.tokenDurations.push_back(duration);
            hypothesis.score += choice.score;
        }
        hypothesis.lastToken = choice.label;
        currentDecoderOutput = predictorStep(choice.label);
        decoderState.predictorOutput = currentDecoderOutput;
        currentToken = choice.label;
    };

    // Priming: a state that has never seen a token starts from zeros and
    // the network's output for the blank.
    if (!decoderState.lastToken && !decoderState.predictorOutput) {
        // A window that yields only blanks hands back neither a last token nor a predictor output,
        // so the next window primes from zeros again.
        resetData(*decoderState.hiddenState, 0);
        resetData(*decoderState.cellState, 0);
        currentDecoderOutput = predictorStep(blankId);
        decoderState.predictorOutput = currentDecoderOutput;
    } else {
        // This may be null although a last token exists; the loop then runs the prediction network
        // on that token before the first joint step.
        currentDecoderOutput = decoderState.predictorOutput;
    }

    std::int64_t t = start;
    std::int64_t exitIndex = start;
    // The value -1 means that no frame is being counted; symbolsAtFrame has a meaning only while
    // lastEmitFrame equals t.
    std::int64_t lastEmitFrame = -1;
    std::int64_t symbolsAtFrame = 0;
    std::int64_t tokenCount = 0;
    bool loopEnded = false;
    while (t < n) {
        checkCancellation();
        if (!currentDecoderOutput) currentDecoderOutput = predictorStep(currentToken.value_or(blankId));
        // Done once per predictor output. The blank loop below can leave it out because the buffer
        // stays valid until emit produces a new output.
        modelInference.normalizeDecoderProjection(*currentDecoderOutput, decoderStep);

        Choice choice = choose(jointStep(std::min(t, last)), true);
        std::int64_t advance = 0;
        if (choice.label == blankId) {
            // A blank of duration 0 has to move at least one frame, or the same joint input would
            // be scored forever.
            advance = std::max<std::int64_t>(choice.duration, 1);
        } else if (choice.duration > 0) {
            advance = choice.duration;
        } else {
            // A second zero-duration token at one frame moves the search on.
            advance = (t == lastEmitFrame && symbolsAtFrame > 0) ? 1 : 0;
        }
        std::int64_t newT = t + advance;

        // Blanks only re-run the joint; the prediction network's input has
        // not changed.
        while (choice.label == blankId && newT < n) {
            checkCancellation();
            t = newT;
            choice = choose(jointStep(std::min(t, last)), true);
            // A token may keep duration 0 here without the check made above: t has just moved
            // forward, so this is the first token at its frame.
            advance = choice.label == blankId ? std::max<std::int64_t>(choice.duration, 1) : choice.duration;
            newT = t + advance;
        }

        // This test comes before emit, so a choice that reaches the end is not recorded and does
        // not advance the prediction network. With n = 100, a token at frame 98 with duration 3
        // gives an exit index of 101.
        if (newT >= n) {
            exitIndex = newT;
            loopEnded = true;
            break;
        }
        tokenCount += 1;
        // Counted before emitting: with the default limit of 150, the 151st token ends the loop
        // and is not recorded.
        if (tokenCount > tdt.maxTokensPerChunk) {
            exitIndex = newT;
            loopEnded = true;
            break;
        }

        // Stamped with t, the frame where the token was found, not with newT, where the search
        // goes on.
        emit(choice, t, advance);

        bool forceAdvance = false;
        // With a limit of 2, take two zero-duration tokens at frame 7. The first leaves t at 7
        // with a count of 1. The second has an advance of 1 and brings the count to the limit, so
        // newT goes from 8 to 9.
        if (t == lastEmitFrame) {
            symbolsAtFrame += 1;
            forceAdvance = symbolsAtFrame >= tdt.maxSymbolsPerStep;
        } else if (tdt.maxSymbolsPerStep > 1) {
            symbolsAtFrame = 1;
            lastEmitFrame = t;
        } else {
            forceAdvance = true;
        }
        if (forceAdvance) {
            // Added on top of the token's own advance. Since newT was below n, it can reach n at
            // most.
            newT += 1;
            lastEmitFrame = -1;
            symbolsAtFrame = 0;
        }
        t = newT;
    }
    // The loop condition fails only after a forced step onto n, so the exit index is then exactly
    // n and the time jump 0.
    if (!loopEnded) exitIndex = t;

    // Final flush: the last frames may still hold tokens that a duration
    // jumped past, or that only follow the last emitted one.
    if (isLastChunk && tdt.maxSymbolsPerStep > 0) {
        std::int64_t x = exitIndex;
        const std::int64_t lastViewFrame = frames.count - 1;
        std::int64_t blanks = 0;
        for (std::int64_t c = 0; c < tdt.maxSymbolsPerStep && blanks < tdt.consecutiveBlankLimit; ++c) {
            checkCancellation();
            if (!currentDecoderOutput) currentDecoderOutput = predictorStep(currentToken.value_or(blankId));
            // Successive steps rotate over the running position and the last two usable frames,
            // each capped to the encoder view. With n = 100, 100 frames in view and x = 101, the
            // first three probes are frames 99, 99 and 98.
            const std::int64_t candidates[3] = {
                std::min(lastViewFrame, x),
                std::min(lastViewFrame, n - 1),
                std::min(lastViewFrame, std::max<std::int64_t>(0, n - 2)),
            };
            const std::int64_t frame = candidates[c % 3];
            modelInference.normalizeDecoderProjection(*currentDecoderOutput, decoderStep);
            // Neither language filter is applied during the flush; the joint's label is taken as
            // it is.
            const Choice choice = choose(jointStep(frame), false);
            if (choice.label == blankId) {
                blanks += 1;
            } else {
                // Stamped from the running position, not the probed frame: a token found at frame
                // 98 while x is 100 and n is 100 gets frame 99.
                emit(choice, std::min(n - 1, x), choice.duration);
                blanks = 0;
            }
            // Capped at n, which also pulls back an exit index that lay beyond it.
            x = std::min(x + std::max<std::int64_t>(1, choice.duration), n);
        }
    }

    // Outputs written during the call are not carried: the next call
    // starts from the last token instead.
    decoderState.predictorOutput = startingPredictorOutput;
    decoderState.lastToken = currentToken;
    if (currentToken) {
        // A supplied set replaces the default ids altogether, even when it is empty.
        const bool isPunctuation = punctuationTokenIds
                                       ? punctuationTokenIds->count(static_cast<int>(*currentToken)) != 0
                                       : std::find(defaultPunctuationTokenIds.begin(), defaultPunctuationTokenIds.end(),
                                                   *currentToken) != defaultPunctuationTokenIds.end();
        // Without a stored output, the next call runs the prediction network on the punctuation
        // token before its first joint step.
        if (isPunctuation) decoderState.predictorOutput = nullptr;
    }
    if (isLastChunk) {
        // Nothing follows the last window, so a later call on this state starts from its own
        // adjustment or override.
        decoderState.timeJump.reset();
    } else {
        // With n = 100, leaving at 103 stores 3, and stopping at 90 on the token limit stores -10.
        decoderState.timeJump = exitIndex - n;
    }

    // Pairs the final hidden and cell arrays with the last token, predictor output and time jump
    // from before the call. The newest token is in hypothesis.lastToken and in decoderState.
    TdtDecoderState snapshot = startingState;
    snapshot.hiddenState = decoderState.hiddenState;
    snapshot.cellState = decoderState.cellState;
    hypothesis.decState = std::move(snapshot);
    return hypothesis;
}

void TdtDecoderV3::applyEnglishBlocklist(std::int64_t& label, float& score,
                                         const std::optional<std::vector<std::int64_t>>& topKIds,
                                         const std::optional<std::vector<float>>& topKLogits,
                                         const TokenVocabulary* vocabulary, std::int64_t blankId) {
    if (!vocabulary || !topKIds || !topKLogits) return;
    const auto& blocklist = englishBlocklistIds();
    if (label == blankId || blocklist.count(label) == 0) return;

    const std::size_t count = std::min(topKIds->size(), topKLogits->size());
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t candidate = (*topKIds)[i];
        if (candidate == blankId || blocklist.count(candidate) != 0) continue;
        const std::string* piece = pieceOf(*vocabulary, candidate);
        if (!piece || isOutsideScript(*piece, Script::latin)) continue;
        // The strict comparison keeps the earlier candidate when logits tie.
        if (!best || (*topKLogits)[i] > (*topKLogits)[*best]) best = i;
    }
    // With no Latin candidate outside the blocklist, the blocked token and its score stay.
    if (!best) return;

    float maxLogit = -std::numeric_limits<float>::infinity();
    for (const float logit : *topKLogits) maxLogit = std::max(maxLogit, logit);
    float sum = 0.0f;
    // Subtracting the largest logit keeps every exponent at or below 0, so exp cannot overflow.
    // The sum runs over all the logits, blank and blocked ones included: a replacement tied with
    // one blocked token scores 0.5, not 1.
    for (const float logit : *topKLogits) sum += std::exp(logit - maxLogit);
    label = (*topKIds)[*best];
    // A NaN logit makes the sum NaN, the comparison fails and the score becomes 0.
    score = sum > 0.0f ? std::exp((*topKLogits)[*best] - maxLogit) / sum : 0.0f;
}

void TdtDecoderV3::tokenLanguageFilter(std::int64_t& label, float& score,
                                       const std::optional<std::vector<std::int64_t>>& topKIds,
                                       const std::optional<std::vector<float>>& topKLogits,
                                       std::optional<Language> language, const TokenVocabulary* vocabulary,
                                       std::int64_t blankId) {
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits) return;
    if (topKIds->empty() || vocabulary->empty()) return;
    const std::string* piece = pieceOf(*vocabulary, label);
    // A label without a vocabulary piece cannot be tested for its script, so it is kept.
    if (!piece) return;
    const Script wanted = script(*language);
    if (!isOutsideScript(*piece, wanted)) return;

    std::vector<int> ids;
    ids.reserve(topKIds->size());
    // The joint gives its candidates as 32-bit integers.
    for (const std::int64_t id : *topKIds) ids.push_back(static_cast<int>(id));
    const auto replacement = TokenLanguageFilter::filterTopK(ids, *topKLogits, *vocabulary, wanted);
    // When the filter finds no replacement, the out-of-script token is kept rather than dropped.
    if (!replacement) return;
    label = replacement->tokenId;
    score = clampedScore(replacement->probability);
}

std::shared_ptr<MLMultiArray> TdtDecoderV3::extractFeatureValue(const MLFeatureProvider& provider, std::string_view key,
                                                                std::string_view errorMessage) {
    const auto value = provider.featureValue(key);
    // A missing feature and one that holds no array are reported alike, with the caller's message.
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(std::string(errorMessage));
    return value->multiArrayValue();
}

} // namespace korvane
