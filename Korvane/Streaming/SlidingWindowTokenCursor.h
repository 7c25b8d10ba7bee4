#pragma once

#include "Korvane/ASR/TokenTiming.h"
#include "Korvane/Streaming/SampleRange.h"
#include "Korvane/Streaming/SlidingWindowTokenUpdate.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <vector>

namespace korvane {

// The producer's memory of the last token revision it sent. A subscriber
// that applies every revision in order holds exactly the producer's token
// sequence only if each revision keeps to the rules `revise` checks.
struct SlidingWindowTokenCursor {
    platform::foundation::Uuid jobID;
    std::int64_t ordinal = 0;
    // Length of the sequence after the last revision.
    std::int64_t count = 0;
    // Leading tokens that are final.
    std::int64_t stable = 0;
    bool isTerminal = false;
    SampleRange window;
    SampleRange center;

    // A cursor for a new job: a random identity, nothing sent.
    static SlidingWindowTokenCursor fresh();

    // The revision of one window: `retained` of the `previous` tokens stand
    // and `tokens` follow them, `stable` of the result are final. Throws
    // SlidingWindowTokenStreamError(invalidLineage), leaving the cursor as
    // it was, when the cursor is terminal, the counts do not continue the
    // last revision, stable tokens would be withdrawn or the stable count
    // fall, the window starts before sample 0, the centre lies before the
    // window or moves back, or a token's times or confidence are not sound.
    SlidingWindowTokenUpdate revise(std::vector<TokenTiming> tokens, std::int64_t previous, std::int64_t retained,
                                    std::int64_t stable, SampleRange window, SampleRange center, bool isConfirmed);

    // The terminal revision: nothing withdrawn, every token final. Throws
    // invalidLineage, leaving the cursor as it was, when the cursor is
    // terminal already or inconsistent.
    SlidingWindowTokenUpdate finish();

    bool operator==(const SlidingWindowTokenCursor&) const = default;
};

} // namespace korvane
