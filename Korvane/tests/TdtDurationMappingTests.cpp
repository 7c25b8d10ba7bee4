/*
 * Checks the lookup from a joint's duration class to a frame count: an index inside the table
 * yields the entry stored there, and one outside it, or an empty table, throws ASRError.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/TdtDurationMapping.h"

#include <gtest/gtest.h>

using korvane::ASRError;
using korvane::TdtDurationMapping;

TEST(TdtDurationMapping, MapsClassesWithinTheTable) {
    const std::vector<std::int64_t> bins = {0, 1, 2, 3, 4};
    for (std::int64_t index = 0; index < 5; ++index) EXPECT_EQ(TdtDurationMapping::mapDurationBin(index, bins), index);
    // An uneven table tells the stored value from the index: class 1 gives 2.
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(1, {0, 2, 5}), 2);
    // One past the end, a negative, and 2^40, which would become a valid 0 if narrowed to 32 bits.
    for (std::int64_t index : {std::int64_t{5}, std::int64_t{-1}, std::int64_t{1} << 40}) {
        try {
            TdtDurationMapping::mapDurationBin(index, bins);
            ADD_FAILURE() << "mapped " << index;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.localizedDescription(),
                      "ASR processing failed: Duration bin index out of range: " + std::to_string(index));
        }
    }
    EXPECT_THROW(TdtDurationMapping::mapDurationBin(0, {}), ASRError);
}
