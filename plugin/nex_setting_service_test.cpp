#include "plugin/nex_setting_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/settings.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/host_object.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "plugin/host_context.h"
#include "plugin/testing_fake_engine.h"
#include "sim/settings_cgi.h"
#include "sim/web_server.h"

namespace {

using plugin::DeviceMsgSettings;
using plugin::ErrorRet;

constexpr uint64_t kDin = 9100000007ULL;
constexpr uint32_t kProduct = 1000004107;

std::string Text(const std::wstring& w) { return Util::Convert::Utf8FromWS(w); }

// Every event as a line: its name, success, its ids and its record.
class Recorder final : public com::HostObject<INEXSettingEvents> {
public:
    std::vector<std::string> heard;
    HRESULT OnLightAppSettingInfoChange(BOOL success, uint32_t pid, uint64_t din) override {
        return Add("app " + std::to_string(success) + " " + std::to_string(pid) + " " + std::to_string(din));
    }
    HRESULT OnFetchSettingMsgResult(BOOL success, uint64_t din, const ErrorRet& e) override {
        return Add("msg-get " + std::to_string(success) + " " + std::to_string(din) + Of(e));
    }
    HRESULT OnSetSettingMsgResult(BOOL success, uint64_t din, const DeviceMsgSettings& settings) override {
        std::string line = "msg-set " + std::to_string(success) + " " + std::to_string(din);
        for (const auto& [id, s] : settings)
            line += " " + std::to_string(id) + "=" + std::to_string(s.enable);
        return Add(line);
    }
    HRESULT OnFetchBindlistResult(BOOL success, uint64_t din, const ErrorRet& e) override {
        return Add("users " + std::to_string(success) + " " + std::to_string(din) + Of(e));
    }
    HRESULT OnSetBindlistResult(BOOL success, uint64_t din, const ErrorRet& e) override {
        return Add("bind " + std::to_string(success) + " " + std::to_string(din) + Of(e));
    }

private:
    static std::string Of(const ErrorRet& e) {
        return " {" + std::to_string(e.code) + "," + std::to_string(e.subcode) + "," + Text(e.msg) + "}";
    }
    HRESULT Add(std::string line) {
        heard.push_back(std::move(line));
        return S_OK;
    }
};

class SettingServiceTest : public ::testing::Test {
protected:
    SettingServiceTest() {
        host::HostServices::Options options;
        options.strDataFolder = m_dir.Path();
        options.strStringTable = NEX_STRING_TABLE;
        m_host = std::make_unique<host::HostServices>(std::move(options));
        plugin::SetHostContext(m_host->Context());
        m_host->LoginSession()->SetBuffer("bufZelogin2SKey", {'k', 'e', 'y'});
        m_engine->devices = {{kDin, kProduct}};
        m_engine->answerDeviceInfo = true;
        OnMain([&] {
            ASSERT_EQ(com::CreateInstance<plugin::CNEXSettingService>(nullptr, IID_OF(INEXSettingService),
                                                                      m_service.ppv()),
                      S_OK);
            m_host->Context()->RegisterService(plugin::service::kNEXEngine,
                                               static_cast<INEXEngine*>(m_engine.get()));
            m_host->Context()->SubscribeHostEvent(IID_OF(INEXSettingEvents), GUID_NULL, nullptr,
                                                  static_cast<INEXSettingEvents*>(m_recorder.get()));
        });
    }
    ~SettingServiceTest() override {
        OnMain([&] { m_service.Release(); });
        plugin::SetHostContext(nullptr);
    }
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }
    // A reply as the CGI sender hands it over, for a request of `type`.
    void Reply(const wchar_t* type, const std::string& reply, BOOL transport = 1) {
        OnMain([&] {
            CComPtr<IMVData> request;
            Util::Data::CreateMVData(&request);
            request->SetDWord("PID", kProduct);
            request->SetUInt64("DIN", kDin);
            request->SetDWord("ReqID", 7);
            request->SetStr("ReqType", type);
            static_cast<plugin::ICgiResultListener*>(
                static_cast<plugin::CNEXSettingService*>(m_service.get()))
                ->OnCgiResult(7, transport, Util::Convert::Utf8ToWS(reply), request);
        });
    }
    std::vector<std::string> Heard() {
        m_clock->Advance(plugin::CNEXSettingService::kEventDelayMs);
        std::vector<std::string> heard;
        OnMain([&] { heard = std::exchange(m_recorder->heard, {}); });
        return heard;
    }

    vx::ScopedManualClock m_clock;
    vx::testing::ScopedTempDir m_dir{"nex_setting_service"};
    std::unique_ptr<host::HostServices> m_host;
    CComPtr<plugin::testing::FakeEngine> m_engine{new plugin::testing::FakeEngine};
    CComPtr<Recorder> m_recorder{new Recorder};
    CComPtr<INEXSettingService> m_service;
};

const std::string kDinText = std::to_string(kDin);

TEST_F(SettingServiceTest, EachReplyIsReadIntoOneEventAfterTheDelay) {
    struct Case {
        const char* name;
        const wchar_t* type;
        std::string reply;
        std::vector<std::string> events;
    } cases[] = {
        {"three products, three events",
         L"ReqType_Func",
         R"({"ret":0,"list":[{"pid":11},{"pid":12,"pub_propertyids":",200017,,200003"},{"pid":13}]})",
         {"app 1 11 " + kDinText, "app 1 12 " + kDinText, "app 1 13 " + kDinText}},
        {"a refused light-app fetch says nothing", L"ReqType_Func", R"({"ret":5,"list":[{"pid":11}]})", {}},
        {"an empty product list says nothing", L"reqtype_func", R"({"ret":0,"list":[]})", {}},
        {"message settings",
         L"ReqType_MsgGet",
         R"({"ret":0,"data":[{"id":3,"name":"motion","enable":1},{"id":3,"name":"again","enable":0},null]})",
         {"msg-get 1 " + kDinText + " {0,0,}"}},
        {"no message settings is success",
         L"ReqType_MsgGet",
         R"({"ret":0,"data":[]})",
         {"msg-get 1 " + kDinText + " {0,0,}"}},
        {"a back-end error reaches the subscriber",
         L"ReqType_MsgGet",
         R"({"ret":1001,"subcode":-3,"msg":"busy \u00FC"})",
         {"msg-get 0 " + kDinText + " {1001,-3,busy \xC3\xBC}"}},
        {"a broken reply", L"ReqType_MsgGet", "{\"ret\":0", {"msg-get 0 " + kDinText + " {0,0,}"}},
        {"members",
         L"ReqType_UsersGet",
         R"({"code":0,"frdlist":[{"uin":10001,"is_din_admin":1,"nickname":"me"}]})",
         {"users 1 " + kDinText + " {0,0,}"}},
        {"no members is failure with code 0",
         L"ReqType_UsersGet",
         R"({"code":0,"frdlist":[]})",
         {"users 0 " + kDinText + " {0,0,}"}},
        {"a member-list error",
         L"ReqType_UsersGet",
         R"({"code":7,"subcode":2,"msg":"no"})",
         {"users 0 " + kDinText + " {7,2,no}"}},
        {"a member change", L"ReqType_BindlistSet", R"({"code":0})", {"bind 1 " + kDinText + " {0,0,}"}},
        {"a member change refused",
         L"ReqType_BindlistSet",
         R"({"code":1100222,"subcode":1,"msg":"full"})",
         {"bind 0 " + kDinText + " {1100222,1,full}"}},
        {"a member change answered with no JSON",
         L"ReqType_BindlistSet",
         "<html>",
         {"bind 0 " + kDinText + " {0,0,}"}},
        {"a null reply reads as an empty object",
         L"ReqType_BindlistSet",
         "null",
         {"bind 1 " + kDinText + " {0,0,}"}},
        {"a reply too deep for the limits",
         L"ReqType_BindlistSet",
         std::string(40, '[') + std::string(40, ']'),
         {"bind 0 " + kDinText + " {0,0,}"}},
        {"an unknown request type", L"ReqType_Other", R"({"code":0})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply(c.type, c.reply);
        m_clock->Advance(plugin::CNEXSettingService::kEventDelayMs - 1);
        OnMain([&] { EXPECT_TRUE(m_recorder->heard.empty()); });
        m_clock->Advance(1);
        std::vector<std::string> heard;
        OnMain([&] { heard = std::exchange(m_recorder->heard, {}); });
        EXPECT_EQ(heard, c.events);
    }
}

TEST_F(SettingServiceTest, TheCachesKeepTheLastUsefulReply) {
    Reply(L"ReqType_Func",
          R"({"ret":0,"list":[{"pid":12,"pub_propertyids":",200017,,200003","h5_url":"h5"}]})");
    Reply(L"ReqType_MsgGet",
          R"({"ret":0,"data":[{"id":7,"name":"b","enable":0},{"id":3,"name":"a","enable":5},)"
          R"({"id":3,"name":"dup","enable":0}]})");
    Reply(L"ReqType_UsersGet",
          R"({"code":0,"frdlist":[{"uin":4294977297,"is_din_admin":2,"nickname":"x"}]})");
    Heard();
    // What may not replace them: an empty list, an error, a broken reply.
    Reply(L"ReqType_MsgGet", R"({"ret":0,"data":[]})");
    Reply(L"ReqType_MsgGet", R"({"ret":3})");
    Reply(L"ReqType_UsersGet", R"({"code":0,"frdlist":[]})");
    Reply(L"ReqType_UsersGet", "{");
    Reply(L"ReqType_Func", R"({"ret":1,"list":[{"pid":12}]})");
    Heard();
    OnMain([&] {
        plugin::LightAppInfo* app = nullptr;
        ASSERT_TRUE(m_service->GetLightAppObject(12, &app));
        EXPECT_EQ(app->pub_propertyids, (std::vector<uint32_t>{200017, 200003}));
        EXPECT_EQ(app->pubPropertyFlags, 0x11u);
        EXPECT_EQ(app->h5_url, L"h5");
        app->Release();
        EXPECT_FALSE(m_service->GetLightAppObject(13, &app));
        DeviceMsgSettings settings;
        ASSERT_TRUE(m_service->GetDeviceMsgSetting(kDin, &settings));
        EXPECT_EQ(settings, (DeviceMsgSettings{{3, {3, L"a", 1}}, {7, {7, L"b", 0}}}));
        std::vector<plugin::DeviceUser> users;
        ASSERT_TRUE(m_service->GetDeviceUsers(kDin, &users));
        EXPECT_EQ(users, (std::vector<plugin::DeviceUser>{{10001, 2, L"x"}}));  // the 32-bit account
        EXPECT_FALSE(m_service->GetDeviceUsers(kDin + 1, &users));
    });
}

TEST_F(SettingServiceTest, ARequestThatCannotGoFailsAtOnce) {
    OnMain([&] {
        const DeviceMsgSettings settings{{3, {3, L"a", 1}}};
        // A device the engine does not know: nothing sent, nothing said.
        EXPECT_EQ(m_service->FetchLightAppSetting(kDin + 1, 0, 0), E_FAIL);
        EXPECT_EQ(m_service->FetchDeviceMsgSetting(kDin + 1), E_FAIL);
        EXPECT_EQ(m_service->SetDeviceMsgSetting(kDin + 1, settings), E_FAIL);
        EXPECT_EQ(m_service->FetchDeviceUsers(kDin + 1), E_FAIL);
        EXPECT_EQ(m_service->SetBindlist(kDin + 1, {L"1"}, {}, 0, L"", 0, L"", L""), E_FAIL);
    });
    EXPECT_TRUE(Heard().empty());
    Reply(L"ReqType_MsgGet", R"({"ret":0,"data":[{"id":3,"name":"a","enable":0}]})");
    Heard();
    m_host->LoginSession()->SetBuffer("bufZelogin2SKey", {});
    OnMain([&] {
        EXPECT_EQ(m_service->FetchLightAppSetting(kDin, 0, 0), E_FAIL);
        EXPECT_EQ(m_service->FetchDeviceMsgSetting(kDin), E_FAIL);
        EXPECT_EQ(m_service->SetDeviceMsgSetting(kDin, {{3, {3, L"a", 1}}}), E_FAIL);
        EXPECT_EQ(m_service->FetchDeviceUsers(kDin), E_FAIL);
        EXPECT_EQ(m_service->SetBindlist(kDin, {L"1"}, {}, 0, L"", 0, L"", L""), E_FAIL);
        DeviceMsgSettings cached;
        EXPECT_TRUE(m_service->GetDeviceMsgSetting(kDin, &cached));
        EXPECT_EQ(cached.at(3).enable, 0u);
    });
    EXPECT_EQ(Heard(), (std::vector<std::string>{
                           "msg-get 0 " + kDinText + " {0,0,}", "msg-set 0 " + kDinText + " 3=0",
                           "users 0 " + kDinText + " {0,0,}", "bind 0 " + kDinText + " {0,0,}"}));
}

TEST_F(SettingServiceTest, ResultsPostedBeforeTheServiceWentReachNobody) {
    Reply(L"ReqType_UsersGet", R"({"code":0,"frdlist":[{"uin":1}]})");
    Reply(L"ReqType_BindlistSet", R"({"code":0})");
    OnMain([&] { m_service.Release(); });
    EXPECT_TRUE(Heard().empty());
}

// The service against the back end's settings CGI over loopback, whose answers come on real time.
class SettingServiceCgiTest : public SettingServiceTest {
protected:
    static constexpr uint32_t kPublicA = 1000000301, kPublicB = 1000000302;

    SettingServiceCgiTest() {
        vx::Settings::Instance().Set("web.cgi_server", m_web.BaseUrl());
        vx::Settings::Instance().Set("http_download.connect_ms", "100");
        for (uint32_t product : {kProduct, kPublicA, kPublicB}) m_cgi.SetLightApp(product, {});
        m_cgi.SetMsgSettings(kDin, {{1, {"Motion", 1}}});
    }
    ~SettingServiceCgiTest() override {
        m_web.HoldCgi(false);
        OnMain([&] { m_service.Release(); });  // its requests end before the server goes
        vx::Settings::Instance().Clear();
    }
    // The events heard once `count` came (real time, as a safety cap), in text order: the answers
    // arrive in any order.
    std::vector<std::string> Await(size_t count) {
        std::vector<std::string> heard;
        for (int i = 0; i < 4000 && heard.size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (std::string& line : Heard()) heard.push_back(std::move(line));
        }
        std::sort(heard.begin(), heard.end());
        return heard;
    }
    void AwaitHeld(size_t count) {
        for (int i = 0; i < 4000 && m_web.HeldCgi() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(m_web.HeldCgi(), count);
    }

    sim::WebServer m_web;
    sim::SettingsCgi m_cgi{m_web};
};

TEST_F(SettingServiceCgiTest, AFetchWaitingForItsAnswerIsNotSentAgain) {
    m_web.HoldCgi(true);
    OnMain([&] {
        for (int refresh = 0; refresh < 13; ++refresh) {
            EXPECT_EQ(m_service->FetchLightAppSetting(kDin, 0, 0), S_OK);
            EXPECT_EQ(m_service->FetchDeviceMsgSetting(kDin), S_OK);
            // A public fetch is one per product.
            for (uint32_t product : {kPublicA, kPublicB})
                EXPECT_EQ(m_service->FetchLightAppSetting(kDin, product, 1), S_OK);
        }
    });
    AwaitHeld(3);  // the fourth waits in the sender
    m_web.HoldCgi(false);
    const std::string din = " " + kDinText;
    EXPECT_EQ(Await(4),
              (std::vector<std::string>{
                  "app 1 " + std::to_string(kPublicA) + din, "app 1 " + std::to_string(kPublicB) + din,
                  "app 1 " + std::to_string(kProduct) + din, "msg-get 1" + din + " {0,0,}"}));
    // Answered, a fetch goes again (behind every request still in the sender).
    OnMain([&] { EXPECT_EQ(m_service->FetchDeviceMsgSetting(kDin), S_OK); });
    EXPECT_EQ(Await(1), (std::vector<std::string>{"msg-get 1" + din + " {0,0,}"}));
    EXPECT_EQ(m_cgi.Served(sim::SettingsCgi::Kind::kLightApp), 3u);
    EXPECT_EQ(m_cgi.Served(sim::SettingsCgi::Kind::kMsgGet), 2u);
}

TEST_F(SettingServiceCgiTest, AFailedFetchGoesAgainNextTime) {
    using Cgi = sim::SettingsCgi;
    const struct Case {
        const char* name;
        std::function<void(Cgi&)> fail;
    } cases[] = {
        {"refused", [](Cgi& cgi) { cgi.SetSessionKey("another key"); }},
        {"no answer in time", [](Cgi& cgi) { cgi.SetMode(Cgi::Kind::kMsgGet, Cgi::Mode::kStall, {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fail(m_cgi);
        for (int attempt = 0; attempt < 2; ++attempt) {
            OnMain([&] { EXPECT_EQ(m_service->FetchDeviceMsgSetting(kDin), S_OK); });
            EXPECT_EQ(Await(1), (std::vector<std::string>{"msg-get 0 " + kDinText + " {0,0,}"}));
        }
        m_cgi.SetSessionKey("");
        m_cgi.SetMode(Cgi::Kind::kMsgGet, Cgi::Mode::kNormal, {});
    }
}

}  // namespace
