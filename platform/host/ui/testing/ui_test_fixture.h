// The fixture of UI tests: the host's loops on a manual clock and a driver, so a box shown with no
// answer fails the test. Windows left open are destroyed on the main loop at the end.
#pragma once

#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "platform/host/message_loop.h"
#include "platform/host/ui/testing/ui_driver.h"

namespace ui::testing {

class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    vx::ScopedManualClock m_clock;
    std::unique_ptr<UiDriver> m_driver;
};

}  // namespace ui::testing
