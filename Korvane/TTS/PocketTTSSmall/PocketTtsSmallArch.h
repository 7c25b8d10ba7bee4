#pragma once

#include "platform/foundation/JsonCoding.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace korvane {

// "arch.json" of a small PocketTTS pack: the exported model's sizes, its
// stopping and sampling constants, its audio framing and an optional
// fade-in. Fields the runtime never reads are still kept, compared and
// written back, since callers of the manager see the whole record.
struct PocketTtsSmallArch {
    std::string modelId;
    std::int64_t dModel = 0;
    std::int64_t numLayers = 0;
    std::int64_t numHeads = 0;
    std::int64_t numKvHeads = 0;
    std::int64_t headDim = 0;
    std::int64_t attnDim = 0;
    std::int64_t kvDim = 0;
    std::int64_t ffDim = 0;
    std::int64_t zDim = 0;
    std::int64_t ldim = 0;
    std::string flowType;
    double ropeMaxPeriod = 0;
    // A frame ends the speech when its logit is greater than this.
    float eosThreshold = 0;
    // The sampling temperature of a session whose caller gives none.
    float temperature = 0;
    // End of speech counts only from this step of a chunk on.
    std::int64_t minFramesBeforeEos = 0;
    std::int64_t textVocab = 0;
    std::optional<std::int64_t> textRank;
    bool insertBosBeforeVoice = false;
    std::int64_t sampleRate = 0;
    // Samples per generated frame.
    std::int64_t frameSize = 0;
    std::int64_t upsampleStride = 0;
    std::int64_t mimiDecoderDim = 0;
    std::int64_t mimiDecoderLayers = 0;
    std::int64_t mimiDecoderHeads = 0;
    std::int64_t mimiDecoderHeadDim = 0;
    std::int64_t mimiDecoderContext = 0;
    std::optional<std::int64_t> eosTailExtra;
    std::optional<bool> fadeIn;
    std::optional<double> fadeInMs;
    std::optional<std::string> fadeInShape;

    // "arch.json" of the pack folder. Throws PocketTTSError.modelNotFound
    // when it is missing, the file system's error when it cannot be read,
    // JsonDecodingError for a malformed file, and processingFailed for sizes
    // no pack can have (a width or vocabulary below 1, a negative layer
    // count, a table beyond 64 bits) or a fade-in length that is no number
    // of samples.
    static PocketTtsSmallArch load(const std::filesystem::path& packDirectory);

    // Frames spoken past the end-of-speech frame beyond the chunk's own
    // tail: `eosTailExtra`, 2 when absent.
    std::int64_t framesAfterEosExtra() const;
    // The gains of the fade-in over the first samples of every chunk: empty
    // unless fading in is on with a positive length; at most one frame long;
    // linear from 0, or a raised cosine for the "cosine" shape.
    std::vector<float> fadeInRamp() const;

    bool operator==(const PocketTtsSmallArch&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using A = PocketTtsSmallArch;
        return std::tuple{jsonField("model_id", &A::modelId),
                          jsonField("d_model", &A::dModel),
                          jsonField("num_layers", &A::numLayers),
                          jsonField("num_heads", &A::numHeads),
                          jsonField("num_kv_heads", &A::numKvHeads),
                          jsonField("head_dim", &A::headDim),
                          jsonField("attn_dim", &A::attnDim),
                          jsonField("kv_dim", &A::kvDim),
                          jsonField("ff_dim", &A::ffDim),
                          jsonField("z_dim", &A::zDim),
                          jsonField("ldim", &A::ldim),
                          jsonField("flow_type", &A::flowType),
                          jsonField("rope_max_period", &A::ropeMaxPeriod),
                          jsonField("eos_threshold", &A::eosThreshold),
                          jsonField("temperature", &A::temperature),
                          jsonField("min_frames_before_eos", &A::minFramesBeforeEos),
                          jsonField("text_vocab", &A::textVocab),
                          jsonField("text_rank", &A::textRank),
                          jsonField("insert_bos_before_voice", &A::insertBosBeforeVoice),
                          jsonField("sample_rate", &A::sampleRate),
                          jsonField("frame_size", &A::frameSize),
                          jsonField("upsample_stride", &A::upsampleStride),
                          jsonField("mimi_decoder_dim", &A::mimiDecoderDim),
                          jsonField("mimi_decoder_layers", &A::mimiDecoderLayers),
                          jsonField("mimi_decoder_heads", &A::mimiDecoderHeads),
                          jsonField("mimi_decoder_head_dim", &A::mimiDecoderHeadDim),
                          jsonField("mimi_decoder_context", &A::mimiDecoderContext),
                          jsonField("eos_tail_extra", &A::eosTailExtra),
                          jsonField("fade_in", &A::fadeIn),
                          jsonField("fade_in_ms", &A::fadeInMs),
                          jsonField("fade_in_shape", &A::fadeInShape)};
    }
};

} // namespace korvane
