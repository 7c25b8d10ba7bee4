// The scripted models of these tests are a handful of small elementwise
// operations: kernel threads gain them nothing, and on a busy machine the
// threads' waiting for each other costs many times the work.

#include "platform/coreml/IntraOpThreads.h"

#include <gtest/gtest.h>

namespace {

class OneKernelThread : public ::testing::Environment {
public:
    void SetUp() override { platform::coreml::setIntraOpThreadCount(1); }
};

[[maybe_unused]] ::testing::Environment* const oneKernelThread =
    ::testing::AddGlobalTestEnvironment(new OneKernelThread);

} // namespace
