/*
 * Checks that both platform gates answer true by default, can be overridden separately, and return
 * to their defaults when given a null function.
 */
#include "Korvane/Shared/PlatformSupport.h"

#include <gtest/gtest.h>

using korvane::PlatformSupport;

TEST(PlatformSupportTest, BothGatesAreOpenOnThisHostAndEachCanBeAnsweredOtherwise) {
    // Our runtime runs on every host these tests are built for.
    EXPECT_TRUE(PlatformSupport::hasIOS18Runtime());
    EXPECT_TRUE(PlatformSupport::canRunModelsOnThisHost());

    PlatformSupport::setHasIOS18Runtime([] { return false; });
    EXPECT_FALSE(PlatformSupport::hasIOS18Runtime());
    EXPECT_TRUE(PlatformSupport::canRunModelsOnThisHost());
    PlatformSupport::setCanRunModelsOnThisHost([] { return false; });
    EXPECT_FALSE(PlatformSupport::canRunModelsOnThisHost());

    // The overrides outlive this test body, so they are removed here; otherwise later tests in the
    // same process would find the gates closed.
    PlatformSupport::setHasIOS18Runtime(nullptr);
    PlatformSupport::setCanRunModelsOnThisHost(nullptr);
    EXPECT_TRUE(PlatformSupport::hasIOS18Runtime());
    EXPECT_TRUE(PlatformSupport::canRunModelsOnThisHost());
}
