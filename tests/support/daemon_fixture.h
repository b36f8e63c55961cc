#pragma once
// A logic-test fixture: the fakes installed, the log open in a temporary directory,
// and the subsystems initialised as start-up initialises them, on paths in that
// directory (without running start-up).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace zelvo::test {

class DaemonFixture : public ::testing::Test {
protected:
    DaemonFixture();
    ~DaemonFixture() override;

    // The messages logged so far, without their timestamps.
    std::vector<std::string> logged() const;
    // The messages logged since the last call.
    std::vector<std::string> loggedSinceLastLook();

    TempDir dir;
    fake::FakePlatform fakes;

private:
    std::size_t seen_ = 0;
};

}  // namespace zelvo::test
