/*
 * Builds the record of one segment's embedding and carries it to and from JSON. New records pass
 * through the public constructor, which normalises, while stored ones come back through fromJson,
 * which fills a blank record and leaves the numbers alone.
 */
#include "Korvane/Diarizer/Speakers/RawEmbedding.h"

#include "Korvane/Diarizer/VDSPOperations.h"

namespace korvane {

using platform::foundation::Date;
using platform::foundation::JsonDecodingContext;
using platform::foundation::jsonField;
using platform::foundation::JsonValue;
using platform::foundation::Uuid;

namespace {

// The stored form, field for field.
struct RawEmbeddingFields {
    Uuid segmentId;
    std::vector<float> embedding;
    Date timestamp;

    // The member names and the stored keys are tied together here, so changing a key would stop
    // existing records from decoding.
    static constexpr auto jsonFields() {
        return std::tuple{jsonField("segmentId", &RawEmbeddingFields::segmentId),
                          jsonField("embedding", &RawEmbeddingFields::embedding),
                          jsonField("timestamp", &RawEmbeddingFields::timestamp)};
    }
};

} // namespace

RawEmbedding::RawEmbedding(Uuid segmentId, const std::vector<float>& embedding, Date timestamp)
    : segmentId_(segmentId), embedding_(VDSPOperations::l2Normalize(embedding)), timestamp_(timestamp) {}

JsonValue RawEmbedding::toJson() const {
    // The braces fill RawEmbeddingFields by position, so the order must match its declaration.
    return platform::foundation::encodeJson(RawEmbeddingFields{segmentId_, embedding_, timestamp_});
}

RawEmbedding RawEmbedding::fromJson(const JsonValue& json, JsonDecodingContext& context) {
    auto fields = platform::foundation::decodeJson<RawEmbeddingFields>(json, context);
    // The public constructor would scale the vector again and could shift its last digits, so the
    // private default one is used.
    RawEmbedding record;
    record.segmentId_ = fields.segmentId;
    record.embedding_ = std::move(fields.embedding);
    record.timestamp_ = fields.timestamp;
    return record;
}

} // namespace korvane
