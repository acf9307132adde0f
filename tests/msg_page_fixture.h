// The fixture of the message page's scenarios: the plug-in in the stand-in host against the
// simulated back end, a device of the user's own list, its window opened on the messages tab
// through the window manager, and the conversation read as a person reads it. Made and used on
// the test's thread; the manual clock drives time.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devicewnd/bubble_content.h"
#include "devicewnd/device_message_content.h"
#include "devicewnd/device_msg_history.h"
#include "devicewnd/wnd_mgr.h"
#include "devicewnd/wnd_mgr_events.h"
#include "platform/host/host_records.h"
#include "platform/host/mv_string.h"
#include "platform/host/mv_time.h"
#include "platform/host/ui/testing/ui_driver.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"
#include "sim/device_database.h"
#include "sim/device_messages.h"
#include "tests/history_page.h"
#include "tests/new_msg_route.h"
#include "tests/plugin_host.h"

namespace tests {

using ui::testing::UiDriver;

inline constexpr uint64_t kAccount = 10001;
inline constexpr uint64_t kTinyId = 900000000000001ULL;
inline constexpr uint64_t kDevice = 9100000007ULL;
inline constexpr uint64_t kOtherDevice = 9100000008ULL;
inline constexpr uint32_t kProduct = 1000004107;
inline constexpr uint32_t kReportGuideShown = 134239954;
inline const std::wstring kView = L"NEXMainWnd/NEXMsgRichEdit";

// Signs the account in with kDevice and kOtherDevice in its own list, and has the device list refreshed.
inline void StartWithOwnDevice(PluginHost& host, sim::DeviceDatabase& db) {
    host.AddAccount(kAccount, kTinyId);
    db.AddProduct({kProduct, "Door camera", 2, 0, {}, {}, "", {}});
    for (uint64_t din : {kDevice, kOtherDevice}) {
        host.devices.AddDevice(din, {});
        db.AddDevice({din, kProduct, "SN-" + std::to_string(din), "Door", "", 10});
        db.List(kTinyId, {din, sim::kSimAdmin, ""});
    }
    host.Start();
    for (int i = 0; i < 20; ++i) host.Settle();
    PluginHost::OnMain([] {
        CComPtr<IDeviceListProvider> list;
        if (plugin::GetDeviceListService(list) && list) list->Refresh();
    });
}

// Opens the device's window on the messages tab through the window manager.
inline void OpenMessagesTab(PluginHost& host, uint64_t din = kDevice) {
    PluginHost::OnMain([&] {
        CComPtr<INEXWndMgr> mgr;
        CComPtr<IMVData> info;
        Util::Data::CreateMVData(&info);
        info->SetInt("nTabBtnType", 0);
        if (plugin::GetWndMgr(mgr) && mgr) mgr->OpenWindow(din, info, 0);
    });
    for (int i = 0; i < 5; ++i) host.Settle();
}

class MsgPageFixture : public ::testing::Test {
protected:
    // Before the host starts: peers point the plug-in's settings at themselves here.
    virtual void BeforeStart() {}
    void SetUp() override {
        BeforeStart();
        StartWithOwnDevice(host, db);
        // An hour into the test clock's day, so that the minutes before are today too.
        now = static_cast<uint32_t>(CMVTime::GetTickCount().GetTime()) + 3600;
    }
    // The host's link may still carry a request to the back end's services, which go before the host.
    void TearDown() override { host.faults.TakeDown(); }
    // A text of the device stored at `time`, as the receiver stores what arrives.
    void Store(const std::wstring& text, uint32_t time, uint32_t rand = 0, uint64_t din = kDevice) {
        tests::PluginHost::OnMain([&] {
            devicewnd::TextMessageContent msg(din);
            msg.dwTime = time;
            if (rand) msg.dwRand = rand;
            msg.strRawMsg = text;
            CComPtr<IMVData> bag;
            ASSERT_TRUE(msg.ToMsgData(bag));
            devicewnd::SaveDeviceMsg(bag);
        });
    }
    // A text the device sends, through the back end; the receiver stores it, and the host tells the
    // device's routes of the new message as its notification service does.
    void Send(const std::string& text, uint32_t time) { Send(sim::kTextMsgProperty, sim::TextMessageBody(time, text)); }
    void Send(uint32_t property, const std::string& body) {
        sim::SendDeviceMessage(host.devices, kDevice, property, body);
        Settle();
        PluginHost::OnMain([&] { RaiseNewMessageRoute(host.host->Context(), kDevice); });
    }
    // A bubble operation as the bubble of the message (time, rand) raises it.
    void Operate(uint32_t time, uint32_t rand, uint32_t operation) {
        CComPtr<IMVData> msg;
        Util::Data::CreateMVData(&msg);
        msg->SetDWord(devicewnd::kKeyTime, time);
        msg->SetDWord(devicewnd::kKeyRand, rand);
        Operate(msg, operation);
    }
    // A bubble's operation on its whole record, as a bubble asks for a download.
    void Operate(IMVData* msg, uint32_t operation) {
        tests::PluginHost::OnMain([&] {
            std::vector<CComPtr<devicewnd::IBubbleOperateSink>> sinks;
            plugin::CollectEventSubscribers(sinks, nullptr, L"OnOperateBubbleMsg");
            for (const auto& sink : sinks) sink->OnOperateBubbleMsg(kDevice, msg, operation);
        });
    }
    // The names of the shown bubble menu's items, in order.
    static std::vector<std::string> MenuItems() {
        std::vector<std::string> items;
        UiDriver::OnMain([&] {
            CComPtr<IRDElement> menu = UiDriver::Find(L"menu");
            for (uint32_t i = 0; menu && i < menu->GetChildCount(); ++i) {
                CComPtr<IRDElement> item;
                CMVBSTR name;
                menu->GetChildAt(i, &item);
                item->GetName(&name);
                items.push_back(Util::Convert::Utf8FromWS(name.str()));
            }
        });
        return items;
    }
    void Open() { OpenMessagesTab(host); }
    void Settle() {
        for (int i = 0; i < 5; ++i) host.Settle();
    }
    // The conversation as a person reads it, one line per item from the top.
    static std::vector<std::string> Conversation() {
        std::vector<std::string> lines;
        UiDriver::OnMain([&] {
            CComPtr<IRDElement> view = UiDriver::Find(kView);
            if (!view) return;
            for (uint32_t i = 0; i < view->GetChildCount(); ++i) {
                CComPtr<IRDElement> item;
                view->GetChildAt(i, &item);
                CComPtr<IRDElement> part;
                CMVBSTR text;
                if (SUCCEEDED(item->FindChild(L"ERRORINFO", IID_OF(IRDElement), part.ppv())) && part) {
                    part->GetText(&text);
                    lines.push_back("time " + Util::Convert::Utf8FromWS(text.str()));
                } else if (SUCCEEDED(item->FindChild(L"HistoryLink", IID_OF(IRDElement), part.ppv())) && part) {
                    part->GetText(&text);
                    lines.push_back("link " + Util::Convert::Utf8FromWS(text.str()));
                } else if (SUCCEEDED(item->FindChild(L"Text", IID_OF(IRDElement), part.ppv())) && part) {
                    part->GetText(&text);
                    CComPtr<IRDElement> error;
                    item->FindChild(L"ErrorIcon", IID_OF(IRDElement), error.ppv());
                    lines.push_back("text " + Util::Convert::Utf8FromWS(text.str()) +
                                    (error && error->IsVisible() ? " (error)" : ""));
                } else if ((SUCCEEDED(item->FindChild(L"EmptyContent", IID_OF(IRDElement), part.ppv())) && part) ||
                           (SUCCEEDED(item->FindChild(L"MSGBUBBLE_PIC", IID_OF(IRDElement), part.ppv())) && part)) {
                    CComPtr<IRDElement> error;
                    item->FindChild(L"ErrorIcon", IID_OF(IRDElement), error.ppv());
                    lines.push_back(std::string("media") + (error && error->IsVisible() ? " (error)" : ""));
                } else {
                    lines.push_back("other");
                }
            }
        });
        return lines;
    }
    static std::string Clock(uint32_t time) {
        SYSTEMTIME at{};
        CMVTime(time).GetAsSystemTime(at);
        char text[16];
        std::snprintf(text, sizeof text, "time %02u:%02u:%02u", at.wHour, at.wMinute, at.wSecond);
        return text;
    }
    // The device's stored conversation as a fresh query answers it, newest first.
    std::vector<CComPtr<IMVData>> Stored() {
        CComPtr<HistoryPage> page(new com::ComObject<HistoryPage>("pDataInfoList"));
        PluginHost::OnMain([&] { EXPECT_TRUE(devicewnd::QueryDeviceHistory(kDevice, ~0ULL, ~0u, 1, page)); });
        bool answered = false;
        std::vector<CComPtr<IMVData>> messages;
        for (int i = 0; i < 100 && !answered; ++i) {
            host.Settle();
            PluginHost::OnMain([&] {
                answered = page->answered;
                messages = page->messages;
            });
        }
        EXPECT_TRUE(answered);
        return messages;
    }
    static size_t GuideReports() {
        size_t count = 0;
        for (const host::ReportRecord& r : host::RecordedReports()) count += r.dwOperation == kReportGuideShown;
        return count;
    }
    static bool Shown(const std::wstring& path) {
        bool shown = false;
        UiDriver::OnMain([&] {
            CComPtr<IRDElement> e = UiDriver::Find(path);
            shown = e && e->IsVisible();
        });
        return shown;
    }

    tests::PluginHost host{kAccount};
    sim::DeviceDatabase db{host.backend};
    UiDriver driver;
    uint32_t now = 0;
};

}  // namespace tests
