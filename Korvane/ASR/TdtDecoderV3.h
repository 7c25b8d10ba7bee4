#pragma once

#include "Korvane/ASR/ASRConfig.h"
#include "Korvane/ASR/TdtDecoderState.h"
#include "Korvane/ASR/TdtHypothesis.h"
#include "Korvane/ASR/TdtModelInference.h"
#include "Korvane/Shared/ASRConstants.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/Language.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace korvane {

// Greedy token-and-duration transducer search over the encoder output of one
// audio window. Each joint step names a token and how many encoder frames to
// skip, so the search jumps over frames instead of visiting each one. The
// prediction network's state lives in the caller's TdtDecoderState, so
// consecutive windows of one recording continue one search. A decoder is
// made for one pass and keeps nothing between calls.
struct TdtDecoderV3 {
    // Category "TDT"; the decoding itself writes no lines.
    AppLogger logger;
    ASRConfig config;
    // Its one options object serves every prediction of a call.
    TdtModelInference modelInference;

    // Used when the caller passes no punctuation ids.
    static constexpr std::array<int, 3> defaultPunctuationTokenIds = {7883, 7956, 8020};

    explicit TdtDecoderV3(ASRConfig config, TdtModelInference modelInference = TdtModelInference());
    TdtDecoderV3(AppLogger logger, ASRConfig config, TdtModelInference modelInference);

    // Tokens of the v3-family vocabulary that a French decode replaces by a
    // Latin-script alternative of the joint's top-K when it can.
    static const std::unordered_set<std::int64_t>& englishBlocklistIds();

    // Decodes frames [start, min(encoderSequenceLength, actualAudioFrames))
    // of `encoderOutput` ([1, hidden, time] or [1, time, hidden] Float32).
    // The start is `initialTimeIndexOverride`, or follows from the state's
    // carried time jump and `contextFrameAdjustment`. Timestamps are
    // `globalFrameOffset` + frame; tokens before `emitTokensAfterGlobalFrame`
    // are suppressed rather than emitted. A language turns on the joint's
    // top-K, the script filter and (French) the English blocklist, which read
    // `vocabulary` (null when there is none). On the last chunk a final flush
    // looks at the last frames again and no time jump is carried.
    //
    // Updates `decoderState` in place: the hidden and cell arrays are written
    // by the prediction network through output backings, `lastToken` and
    // `timeJump` are set when the call ends. Throws ASRError(processingFailed),
    // the models' own errors, and CancellationError once `stopToken` is
    // triggered; after a failure the state may be partly advanced. The
    // call replaces the backings of the one options object, so a decoder
    // (and a state) serves one call at a time.
    TdtHypothesis
    decodeWithTimings(const std::shared_ptr<platform::coreml::MLMultiArray>& encoderOutput,
                      std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                      const platform::coreml::MLModel& decoderModel, const platform::coreml::MLModel& jointModel,
                      TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment, bool isLastChunk,
                      std::int64_t globalFrameOffset, std::optional<Language> language,
                      const TokenVocabulary* vocabulary, const std::optional<std::set<int>>& punctuationTokenIds,
                      std::optional<std::int64_t> emitTokensAfterGlobalFrame,
                      std::optional<std::int64_t> initialTimeIndexOverride, std::stop_token stopToken = {}) const;

    // For a blocklisted, non-blank label: the best top-K candidate that is
    // neither blank nor blocklisted and has a Latin-script piece, with its
    // softmax share among all top-K logits as the score. Otherwise label and
    // score stay.
    static void applyEnglishBlocklist(std::int64_t& label, float& score,
                                      const std::optional<std::vector<std::int64_t>>& topKIds,
                                      const std::optional<std::vector<float>>& topKLogits,
                                      const TokenVocabulary* vocabulary, std::int64_t blankId);

private:
    // For a non-blank label whose piece is not in the language's script:
    // the filter's best top-K candidate in that script, when it has one.
    static void tokenLanguageFilter(std::int64_t& label, float& score,
                                    const std::optional<std::vector<std::int64_t>>& topKIds,
                                    const std::optional<std::vector<float>>& topKLogits,
                                    std::optional<Language> language, const TokenVocabulary* vocabulary,
                                    std::int64_t blankId);

    static std::shared_ptr<platform::coreml::MLMultiArray>
    extractFeatureValue(const platform::coreml::MLFeatureProvider& provider, std::string_view key,
                        std::string_view errorMessage);
};

} // namespace korvane
