#pragma once

#include "platform/foundation/Date.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"

#include <vector>

namespace korvane {

// The embedding of one speech segment. Immutable once made.
class RawEmbedding {
public:
    // Keeps the segment id and timestamp and scales the embedding to unit length.
    RawEmbedding(platform::foundation::Uuid segmentId, const std::vector<float>& embedding,
                 platform::foundation::Date timestamp);

    const platform::foundation::Uuid& segmentId() const { return segmentId_; }
    const std::vector<float>& embedding() const { return embedding_; }
    const platform::foundation::Date& timestamp() const { return timestamp_; }

    bool operator==(const RawEmbedding&) const = default;

    // Keys "segmentId", "embedding", "timestamp". Decoding restores the
    // stored values exactly; a stored record is not normalised again.
    platform::foundation::JsonValue toJson() const;
    static RawEmbedding fromJson(const platform::foundation::JsonValue& json,
                                 platform::foundation::JsonDecodingContext& context);

private:
    RawEmbedding() = default;

    platform::foundation::Uuid segmentId_;
    std::vector<float> embedding_;
    platform::foundation::Date timestamp_;
};

} // namespace korvane
