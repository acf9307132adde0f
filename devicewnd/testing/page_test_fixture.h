// For tests: a page of the device main window, made under the window template's page container
// with the plug-in's strings, the UI classes and a host context of its own, and closed after the
// test. The services the page asks for are registered by the test before the page is made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "devicewnd/element_helpers.h"
#include "platform/host/host_context.h"
#include "platform/host/string_table.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/ui_test_fixture.h"
#include "plugin/host_context.h"

namespace devicewnd::testing {

template <class Page>
class PageTest : public ui::testing::UiTest {
protected:
    static constexpr uint64_t kDin = 7007;

    // Registers what the page asks the host for; runs before the page is made.
    virtual void RegisterServices() = 0;

    void SetUp() override {
        UiTest::SetUp();
        host::LoadStringTable(L"NEX", NEX_STRING_TABLE);
        ui::RegisterUiClasses(*context);
        plugin::SetHostContext(context);
        RegisterServices();
        ui::testing::UiDriver::OnMain([&] {
            CMVStringW xtml;
            MakeXtmlPath(xtml);
            ASSERT_TRUE(ui::testing::UiDriver::OpenWindow(xtml.str() + L"NEX.xml|NEXMainWnd"));
            CComPtr<IRDElement> root;
            ASSERT_EQ(page.CreatePage(kDin, ui::testing::UiDriver::Find(L"NEXMainWnd/PageContainer"), &root), S_OK);
        });
    }
    void TearDown() override {
        ui::testing::UiDriver::OnMain([this] { page.ClosePage(); });
        plugin::SetHostContext(nullptr);
        UiTest::TearDown();
    }

    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    Page page;
};

}  // namespace devicewnd::testing
