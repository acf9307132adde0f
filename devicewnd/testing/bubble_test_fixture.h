// The fixture of the bubble tests: the host's UI classes and the plug-in's strings, a parent
// container to put bubbles in, and message bags to make them from. Main loop for the bubbles.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "devicewnd/device_message.h"
#include "devicewnd/msg_bubble.h"
#include "platform/host/host_context.h"
#include "platform/host/string_table.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/ui_test_fixture.h"
#include "plugin/host_context.h"

namespace devicewnd::testing {

using ui::testing::UiDriver;

inline constexpr uint64_t kDin = 7007;

class BubbleTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        host::LoadStringTable(L"NEX", NEX_STRING_TABLE);
        ui::RegisterUiClasses(*context);
        plugin::SetHostContext(context);
        UiDriver::OnMain([&] {
            Util::RD::CreateObject(IID_OF(IRDContainer), IID_OF(IRDElement), parent.ppv());
            parent->SetRect({0, 0, 700, 100});
        });
    }
    void TearDown() override {
        UiDriver::OnMain([&] {
            parent->Destroy();
            parent.Release();
        });
        plugin::SetHostContext(nullptr);
        UiTest::TearDown();
    }
    static CComPtr<IMVData> Msg(uint32_t type, uint32_t sendFlag, const wchar_t* text = L"") {
        CComPtr<IMVData> msg;
        Util::Data::CreateMVData(&msg);
        msg->SetDWord(kKeyType, type);
        msg->SetDWord(kKeySendFlag, sendFlag);
        msg->SetUInt64(kKeySendUin, kDin);
        msg->SetDWord(kKeyTime, 100);
        msg->SetDWord(kKeyRand, 7);
        msg->SetStr(kKeyRawMsg, text);
        return msg;
    }
    // A bubble of `msg` under the parent (on the main loop).
    CComPtr<CNEXMsgBubble> Bubble(IMVData* msg) {
        CComPtr<CNEXMsgBubble> bubble(new CNEXMsgBubble);
        bubble->SetPeerUin(kDin);
        EXPECT_EQ(bubble->Create(parent, msg), S_OK);
        return bubble;
    }
    static std::wstring Attribute(IRDElement* root, const wchar_t* part, const wchar_t* name) {
        CComPtr<IRDElement> e;
        CMVBSTR value;
        if (FAILED(root->FindChild(part, IID_OF(IRDElement), e.ppv())) || !e) return L"<none>";
        e->GetAttribute(name, &value);
        return value.str();
    }

    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    CComPtr<IRDElement> parent;
};

}  // namespace devicewnd::testing
