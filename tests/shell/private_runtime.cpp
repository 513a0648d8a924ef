/*
 * Registers a global gtest environment whose SetUp, run once before any test, moves every test
 * onto the private checkout runtime.
 */
#include "tests/shell/private_runtime.h"

#include <gtest/gtest.h>

namespace {

class PrivateRuntimeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { use_private_runtime(); }
};

[[maybe_unused]] ::testing::Environment* const PRIVATE_RUNTIME =
    ::testing::AddGlobalTestEnvironment(new PrivateRuntimeEnvironment);

}  // namespace
