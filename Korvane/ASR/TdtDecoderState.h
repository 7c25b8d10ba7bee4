#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace korvane {

// The prediction network's recurrent state, carried from one window to the
// next. The arrays are shared: a copy of the record sees every in-place
// change the decoder makes, so a snapshot that must stay untouched is taken
// with `from`.
struct TdtDecoderState {
    // Width of the prediction network's hidden state and output.
    static constexpr std::int64_t hiddenSize = 640;

    // [layers, 1, 640] Float32: decoder inputs "h_in" / "c_in", outputs
    // "h_out" / "c_out".
    std::shared_ptr<platform::coreml::MLMultiArray> hiddenState;
    std::shared_ptr<platform::coreml::MLMultiArray> cellState;
    // Last token fed to the prediction network.
    std::optional<std::int64_t> lastToken;
    // The network's output for `lastToken`, kept so the decoder can reuse it;
    // null when there is none.
    std::shared_ptr<platform::coreml::MLMultiArray> predictorOutput;
    // Encoder frames the previous window's decoding ran past that window's
    // usable end (negative when it stopped early at its token limit).
    std::optional<std::int64_t> timeJump;

    // Fresh zeroed state with 64-byte aligned arrays. Throws what array
    // creation throws.
    explicit TdtDecoderState(std::int64_t decoderLayers);

    // The same construction for callers that need a state whatever happens;
    // a failure to allocate is reported as ASRError(processingFailed) with
    // "Failed to allocate decoder state: " and the cause.
    static TdtDecoderState make(std::int64_t decoderLayers);

    // An independent deep copy: new arrays with the other state's contents,
    // the same last token and time jump, no predictor output. Throws when an
    // array cannot be made.
    static TdtDecoderState from(const TdtDecoderState& other);

    // Takes "h_out" and "c_out" of a decoder output as the new hidden and
    // cell state; a missing feature leaves its field as it was.
    void update(const platform::coreml::MLFeatureProvider& decoderOutput);

private:
    TdtDecoderState() = default;
};

} // namespace korvane
