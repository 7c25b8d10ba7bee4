// The main of every test program: GoogleTest's, with the program's time
// limit watched.
#include "platform/testing/TestTimeLimit.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    platform::testing::watchTestTimeLimit();
    return RUN_ALL_TESTS();
}
