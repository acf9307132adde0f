// The system notification service drives a route's handlers as a chain: a refusing handler is
// skipped, the first that takes a notice decides whether it goes on, and a notice is shown once it
// went past the last handler.
#include "platform/host/host_notifications.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/host_context.h"
#include "platform/host/mv_string.h"

namespace {

enum class Act { kRefuse, kTake, kPassOn, kPassOnTwice };

class Handler final : public com::HostObject<INewMsgBehaviorEvent> {
public:
    Handler(host::SysNotifyService* service, Act act, std::string name, std::vector<std::string>& log)
        : m_service(service), m_act(act), m_name(std::move(name)), m_log(log) {}
    HRESULT OnNewMsgBehavior(BSTR route, IMVData* notice, IMVData* behaviour) override {
        m_log.push_back(m_name);
        if (m_act == Act::kRefuse) return E_FAIL;
        if (m_act == Act::kPassOn || m_act == Act::kPassOnTwice) m_service->OnMsgBehavior(route, notice, behaviour);
        if (m_act == Act::kPassOnTwice) m_service->OnMsgBehavior(route, notice, behaviour);
        return S_OK;
    }

private:
    host::SysNotifyService* const m_service;
    const Act m_act;
    const std::string m_name;
    std::vector<std::string>& m_log;
};

TEST(SysNotifyServiceTest, ANoticeGoesAlongTheHandlersByLevelAsTheyPassItOn) {
    struct Case {
        const char* name;
        std::vector<Act> acts;  // levels 1, 2, 3
        std::vector<std::string> called;
        size_t shown;
        HRESULT hr;
    };
    const Case cases[] = {
        {"all pass on", {Act::kPassOn, Act::kPassOn, Act::kPassOn}, {"1", "2", "3"}, 1, S_OK},
        {"a refusal is skipped", {Act::kPassOn, Act::kRefuse, Act::kPassOn}, {"1", "2", "3"}, 1, S_OK},
        {"a taker keeps it", {Act::kTake, Act::kPassOn, Act::kPassOn}, {"1"}, 0, S_OK},
        {"nobody takes it", {Act::kRefuse, Act::kRefuse, Act::kRefuse}, {"1", "2", "3"}, 0, E_FAIL},
        {"the last passes it on twice", {Act::kPassOn, Act::kPassOn, Act::kPassOnTwice}, {"1", "2", "3"}, 1, S_OK},
    };
    for (const Case& c : cases) {
        CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
        CComPtr<host::SysNotifyService> service(new host::SysNotifyService(context.get()));
        std::vector<std::string> log;
        // Joined out of level order: the levels decide.
        for (int level : {3, 1, 2}) {
            CComPtr<IMVData> filter;
            Util::Data::CreateMVData(&filter);
            filter->SetStr("route", L"device");
            filter->SetStr("level", std::to_wstring(level).c_str());
            CComPtr<INewMsgBehaviorEvent> handler(new Handler(service, c.acts[level - 1], std::to_string(level), log));
            context->SubscribeHostEvent(IID_OF(INewMsgBehaviorEvent), GUID_NULL, filter, handler);
        }
        CComPtr<IMVData> notice, behaviour;
        Util::Data::CreateMVData(&notice);
        Util::Data::CreateMVData(&behaviour);
        notice->SetStr("key", L"42");
        EXPECT_EQ(service->PostNotice(CMVBSTR(L"device"), notice, behaviour, 0), c.hr) << c.name;
        EXPECT_EQ(log, c.called) << c.name;
        EXPECT_EQ(service->ShownNotices().size(), c.shown) << c.name;
        // Another route reaches none of them.
        EXPECT_EQ(service->PostNotice(CMVBSTR(L"other"), notice, behaviour, 0), E_FAIL) << c.name;
        EXPECT_EQ(log.size(), c.called.size()) << c.name;
        context->Clear();
    }
}

TEST(SysNotifyServiceTest, TheRecordOfShownNoticesKeepsTheNewest) {
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    CComPtr<host::SysNotifyService> service(new host::SysNotifyService(context.get()));
    std::vector<std::string> log;
    CComPtr<IMVData> filter;
    Util::Data::CreateMVData(&filter);
    filter->SetStr("route", L"device");
    filter->SetStr("level", L"1");
    CComPtr<INewMsgBehaviorEvent> handler(new Handler(service, Act::kPassOn, "1", log));
    context->SubscribeHostEvent(IID_OF(INewMsgBehaviorEvent), GUID_NULL, filter, handler);
    const size_t posted = host::kRecordedShownNotices + 5;
    for (size_t i = 0; i < posted; ++i) {
        CComPtr<IMVData> notice, behaviour;
        Util::Data::CreateMVData(&notice);
        Util::Data::CreateMVData(&behaviour);
        notice->SetStr("key", std::to_wstring(i).c_str());
        ASSERT_EQ(service->PostNotice(CMVBSTR(L"device"), notice, behaviour, 0), S_OK);
    }
    const std::vector<host::SysNotifyService::Shown> shown = service->ShownNotices();
    ASSERT_EQ(shown.size(), host::kRecordedShownNotices);
    EXPECT_EQ(shown.front().key, L"5");
    EXPECT_EQ(shown.back().key, std::to_wstring(posted - 1));
    context->Clear();
}

}  // namespace
