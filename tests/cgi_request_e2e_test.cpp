// The CGI sender against nexsim's CGI endpoints over loopback: how many requests run at once, whose
// listener hears an answer, and that a listener gone before its answer is not called.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "plugin/cgi_request.h"
#include "plugin/host_context.h"
#include "sim/web_server.h"

namespace {

struct Result {
    uint32_t id;
    BOOL success;
    std::wstring reply;
    IMVData* request;
};

// A user of the sender, as the parts that own one are: the sender is its member and it is the
// listener. Heard on the main loop.
class Owner final : public plugin::ICgiResultListener {
public:
    explicit Owner(CVXEvent* any) : m_pAny(any) { sender.SetListener(this); }
    ~Owner() { sender.SetListener(nullptr); }
    void OnCgiResult(uint32_t id, BOOL success, const std::wstring& reply, IMVData* request) override {
        results.push_back({id, success, reply, request});
        m_pAny->Signal();
    }
    plugin::CNEXCgiRequest sender;
    std::vector<Result> results;

private:
    CVXEvent* m_pAny;
};

class CgiRequestTest : public ::testing::Test {
protected:
    CgiRequestTest() {
        host::HostServices::Options options;
        options.strDataFolder = m_dir.Path();
        m_host = std::make_unique<host::HostServices>(std::move(options));
        plugin::SetHostContext(m_host->Context());
        m_web.SetCgiAnswer("/cgi/zero", 200, std::string("{\"a\":1}\0tail", 12));
        m_web.SetCgiAnswer("/cgi/broken", 500, "{}");
    }
    ~CgiRequestTest() override {
        OnMain([&] { m_owners.clear(); });
        m_web.HoldCgi(false);
        plugin::SetHostContext(nullptr);
    }
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }
    Owner* NewOwner() {
        Owner* owner = nullptr;
        OnMain([&] { owner = m_owners.emplace_back(std::make_unique<Owner>(&m_any)).get(); });
        return owner;
    }
    std::wstring Url(const std::string& path) const { return Util::Convert::Utf8ToWS(m_web.BaseUrl() + path); }
    void Send(Owner* owner, const std::string& path, uint32_t method, uint32_t id, const std::string& body = "",
              IMVData* request = nullptr) {
        OnMain([&] { owner->sender.SendRequest(Url(path), method, id, request, body); });
    }
    // Waits (real time, as a safety cap) until `owner` heard `count` results.
    void WaitFor(Owner* owner, size_t count) {
        for (;;) {
            size_t heard = 0;
            OnMain([&] { heard = owner->results.size(); });
            if (heard >= count) return;
            ASSERT_TRUE(m_any.Wait(20000)) << "no CGI result";
        }
    }
    void WaitUntilHeld(size_t count) {
        for (int i = 0; i < 10000 && m_web.HeldCgi() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(m_web.HeldCgi(), count);
    }

    vx::ScopedManualClock m_clock;
    vx::testing::ScopedTempDir m_dir{"nex_cgi"};
    sim::WebServer m_web;
    std::unique_ptr<host::HostServices> m_host;
    std::vector<std::unique_ptr<Owner>> m_owners;
    CVXEvent m_any;
};

TEST_F(CgiRequestTest, AFourthRequestWaitsUntilOneOfThreeFinishes) {
    Owner* owner = NewOwner();
    m_web.HoldCgi(true);
    for (uint32_t id = 1; id <= 4; ++id) Send(owner, "/cgi/echo?n=" + std::to_string(id), 1, id);
    WaitUntilHeld(3);
    OnMain([&] { EXPECT_EQ(owner->sender.RunningCount(), 3u); });
    EXPECT_EQ(m_web.CgiRequests().size(), 3u);
    ASSERT_TRUE(m_web.ReleaseOneCgi());
    WaitFor(owner, 1);
    WaitUntilHeld(3);  // the fourth took the free slot
    const auto requests = m_web.CgiRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3], "GET /cgi/echo?n=4 ");
    // The three held requests reach the server in any order; the one released is the first that came.
    const std::string first = requests[0].substr(requests[0].find("n=") + 2, 1);
    OnMain([&] {
        EXPECT_EQ(owner->results[0].id, std::stoul(first));
        EXPECT_TRUE(owner->results[0].success);
        EXPECT_EQ(owner->results[0].reply, L"{\"body\":\"\",\"method\":\"GET\",\"target\":\"/cgi/echo?n=" +
                                               Util::Convert::Utf8ToWS(first) + L"\"}");
    });
    m_web.HoldCgi(false);
    WaitFor(owner, 4);
}

TEST_F(CgiRequestTest, AnAnswerReachesOnlyItsOwnListenerCutAtItsFirstZero) {
    Owner* first = NewOwner();
    Owner* second = NewOwner();
    CComPtr<IMVData> record;
    Util::Data::CreateMVData(&record);
    struct Case {
        const char* path;
        uint32_t method;
        std::string body;
        BOOL success;
        const wchar_t* reply;
    };
    const Case cases[] = {
        {"/cgi/echo", 2, std::string("{\"x\":1}\0ignored", 15), 1,
         L"{\"body\":\"{\\\"x\\\":1}\",\"method\":\"POST\",\"target\":\"/cgi/echo\"}"},
        {"/cgi/zero", 1, "", 1, L"{\"a\":1}"},
        {"/cgi/broken", 1, "", 0, L""},
    };
    uint32_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Send(first, c.path, c.method, ++id, c.body, record);
        WaitFor(first, id - 100);
        OnMain([&] {
            const Result& r = first->results.back();
            EXPECT_EQ(r.id, id);
            EXPECT_EQ(r.success, c.success);
            EXPECT_EQ(r.reply, c.reply);
            EXPECT_EQ(r.request, record.get());
            EXPECT_TRUE(second->results.empty());
        });
    }
    // A request that cannot start is answered before SendRequest returns.
    OnMain([&] {
        second->sender.SendRequest(L"", 1, 9, record, "");
        ASSERT_EQ(second->results.size(), 1u);
        EXPECT_EQ(second->results[0].id, 9u);
        EXPECT_FALSE(second->results[0].success);
    });
}

TEST_F(CgiRequestTest, AListenerGoneBeforeItsAnswerIsNotCalled) {
    Owner* gone = NewOwner();
    Owner* cleared = NewOwner();
    Owner* witness = NewOwner();
    m_web.HoldCgi(true);
    Send(gone, "/cgi/echo?who=gone", 1, 1);
    Send(cleared, "/cgi/echo?who=cleared", 1, 2);
    WaitUntilHeld(2);
    OnMain([&] {
        // One owner goes with its sender; the other only lets go of its listener, which is then
        // freed while the sender lives on.
        m_owners.erase(m_owners.begin());
        cleared->sender.SetListener(nullptr);
    });
    m_web.HoldCgi(false);
    Send(witness, "/cgi/echo?who=witness", 1, 3);
    WaitFor(witness, 1);
    uint32_t running = 1;
    for (int i = 0; i < 10000 && running; ++i) {
        OnMain([&] { running = cleared->sender.RunningCount(); });
        if (running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(running, 0u);  // its answer came and reached nobody
    OnMain([&] { EXPECT_TRUE(cleared->results.empty()); });
}

}  // namespace
