/*
 * Starts the loops before the driver and takes both down in reverse order.
 */
#include "platform/host/ui/testing/ui_test_fixture.h"

#include "platform/host/ui/element.h"
#include "platform/host/ui/window_list.h"

namespace ui::testing {

void UiTest::SetUp() {
    Util::Misc::InitAsyncMsgLoops(false);
    m_driver = std::make_unique<UiDriver>();
}

void UiTest::TearDown() {
    // Must come before the shutdown, because OnMain needs a running main loop.
    UiDriver::OnMain([] {
        for (const CComPtr<Element>& window : OpenWindows()) window->Destroy();
    });
    m_driver.reset();
    Util::Misc::ShutdownAsyncMsgLoops();
}

}  // namespace ui::testing
