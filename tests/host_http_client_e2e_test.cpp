// The host's streaming HTTP client against the sim stream server: its end codes, the cap of its
// internal buffer, and a cancel with deletion inside its own data event.
#include "platform/host/host_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <tuple>
#include <thread>

#include "platform/base/settings.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"
#include "sim/stream_server.h"

namespace {

// Records the end; optionally deletes the client at its first data.
class Events final : public IHttpClientEvents {
public:
    // The body is taken here, while the client still exists, because the tests delete the client
    // before they compare sizes. `WaitFor` polls `end` in a main loop block of its own, so it is
    // the signal that a download is over.
    HRESULT OnDownloadComplete(CHttpClient* c, int32_t code) override {
        end = code;
        body = c->GetDownloadBuffer();
        return S_OK;
    }
    HRESULT OnConnecting(uint32_t, uint32_t) override { return S_OK; }
    HRESULT OnConnected(uint32_t, const wchar_t*) override { return S_OK; }
    HRESULT OnDownloadStart(uint32_t, int64_t) override { return S_OK; }
    HRESULT OnRedirected(uint32_t, const wchar_t*, uint32_t) override { return S_OK; }
    HRESULT OnRecvData(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t length) override {
        dataEvents += 1;
        bytes += length;
        // `this` outlives the client, so clearing the pointer after the delete is still valid. The
        // null keeps a further data event from deleting twice, and the test later reads it as
        // proof that this branch ran.
        if (deleteAtData) {
            delete client;
            client = nullptr;
        }
        return S_OK;
    }
    // Filled in by the test before the download starts when `deleteAtData` is set; otherwise it
    // stays null and the test owns the client itself.
    CHttpClient* client = nullptr;
    bool deleteAtData = false;
    // -1 means no end has been reported yet, so it must stay distinct from the client's end codes.
    int32_t end = -1;
    int dataEvents = 0;
    size_t bytes = 0;
    std::vector<uint8_t> body;
};

class HostHttpClientTest : public ::testing::Test {
protected:
    HostHttpClientTest() { Util::Misc::InitAsyncMsgLoops(false); }
    // The loops are shut down in this body, before the member `m_server` is destroyed. Clearing
    // the settings keeps the 16-byte cap of one test from reaching the next.
    ~HostHttpClientTest() override {
        Util::Misc::ShutdownAsyncMsgLoops();
        vx::Settings::Instance().Clear();
    }
    // A failed assertion here returns from this helper only; the calling test records the failure
    // and goes on.
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }
    // Waits (real time, as a safety cap) until `done` holds on the main loop.
    static bool WaitFor(const std::function<bool()>& done) {
        // 1000 rounds with a 10 ms pause give a cap of about 10 s, plus the time the main loop
        // takes to run each check.
        for (int i = 0; i < 1000; ++i) {
            // Starts false in each round, so a block that did not run counts as not done.
            bool ok = false;
            Util::Misc::RunOnMainLoop([&] { ok = done(); });
            if (ok) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    sim::StreamServer m_server;
};

TEST_F(HostHttpClientTest, EndCodesAndTheBufferCap) {
    vx::Settings::Instance().Set("http_client.max_buffer_bytes", "16");
    const std::string sixteen(16, 'b');
    m_server.SetScript("/whole", sim::StreamScript::Answer(200, sixteen));
    m_server.SetScript("/live", sim::StreamScript::Live(sixteen));
    // 17 bytes, one more than the cap; the other two 200 bodies fill it exactly and must be kept
    // whole.
    m_server.SetScript("/over", sim::StreamScript::Answer(200, sixteen + "b"));
    m_server.SetScript("/same", sim::StreamScript::Answer(304));
    m_server.SetScript("/missing", sim::StreamScript::Answer(404, "page"));
    const struct Case {
        const char* path;
        int32_t end;
        size_t kept;
    } cases[] = {
        {"/whole", kHttpEndComplete, 16}, {"/live", kHttpEndClosed, 16}, {"/over", kHttpEndTooLarge, 0},
        {"/same", kHttpEndNotModified, 0}, {"/missing", kHttpEndStatus, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Events events;
        CHttpClient* client = nullptr;
        OnMain([&] {
            client = new CHttpClient;
            ASSERT_TRUE(client->DownloadToBuffer(Util::Convert::Utf8ToWS(m_server.Url(c.path)), 0, &events));
        });
        EXPECT_TRUE(WaitFor([&] { return events.end != -1; }));
        // The client goes before `events` leaves scope at the end of the round, since it was given
        // a pointer to it.
        OnMain([&] { delete client; });
        EXPECT_EQ(events.end, c.end);
        // The over-cap case is judged by its end code alone; its `kept` value is not compared.
        if (c.end != kHttpEndTooLarge) {
            EXPECT_EQ(events.body.size(), c.kept);
        }
    }
}

TEST_F(HostHttpClientTest, ADownloadToFileKeepsTheBodyInAFileUntilTheNextDownloadOrTheClientGoes) {
    m_server.SetScript("/one", sim::StreamScript::Answer(200, "first body"));
    m_server.SetScript("/two", sim::StreamScript::Answer(200, "second"));
    m_server.SetScript("/missing", sim::StreamScript::Answer(404, "page"));
    std::unique_ptr<CHttpClient> client;
    // Runs one download on the shared client and returns its end code, the file's path and the
    // file's content. The content is read at once, because the next download removes the file.
    const auto download = [&](const char* path) {
        Events events;
        OnMain([&] { ASSERT_TRUE(client->DownloadToFile(Util::Convert::Utf8ToWS(m_server.Url(path)), 0, &events)); });
        EXPECT_TRUE(WaitFor([&] { return events.end != -1; }));
        std::string file, body;
        OnMain([&] { file = Util::Convert::Utf8FromWS(client->GetDownloadQNCPath()); });
        std::ifstream in(file, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), {});
        EXPECT_TRUE(events.body.empty()) << path;  // the body went to the file
        return std::make_tuple(events.end, file, body);
    };
    OnMain([&] {
        client = std::make_unique<CHttpClient>();
        CComPtr<IMVData> bag;
        Util::Data::CreateMVData(&bag);
        bag->SetDWord("Step", 2);
        client->SetUserdata(bag.get());
        CComPtr<IMVData> back;
        EXPECT_EQ(client->GetUserdata(&back), S_OK);
        // Compares the pointers, so the client must hand back the very same bag and not a copy
        // with equal content.
        EXPECT_EQ(back.get(), bag.get());
    });
    const auto [end1, file1, body1] = download("/one");
    EXPECT_EQ(end1, kHttpEndComplete);
    EXPECT_EQ(body1, "first body");
    const auto [end2, file2, body2] = download("/two");
    EXPECT_EQ(body2, "second");
    EXPECT_NE(file1, file2);
    EXPECT_FALSE(std::filesystem::exists(file1));
    const auto [end3, file3, body3] = download("/missing");
    EXPECT_EQ(end3, kHttpEndStatus);
    EXPECT_TRUE(file3.empty());
    // A failed download has no file of its own, yet it still removes the one before it.
    EXPECT_FALSE(std::filesystem::exists(file2));
    // Leaves a file in place again, so that the client's release below has something to remove.
    download("/one");
    std::string last;
    OnMain([&] {
        // The path has to be read before the reset, as only the client knows it.
        last = Util::Convert::Utf8FromWS(client->GetDownloadQNCPath());
        client.reset();
    });
    EXPECT_FALSE(last.empty());
    EXPECT_FALSE(std::filesystem::exists(last));
}

TEST_F(HostHttpClientTest, DeletedInItsOwnDataEventItSaysNothingMore) {
    // 4 << 20 is 4,194,304 bytes, which leaves plenty of data to come after the first event.
    m_server.SetScript("/long", sim::StreamScript::Live(std::string(4 << 20, 'x')));
    Events events;
    events.deleteAtData = true;
    OnMain([&] {
        events.client = new CHttpClient;
        events.client->SetNoInternalBuffer(1);
        ASSERT_TRUE(events.client->DownloadToBuffer(Util::Convert::Utf8ToWS(m_server.Url("/long")), 0, &events));
    });
    EXPECT_TRUE(WaitFor([&] { return events.dataEvents > 0; }));
    // Silence cannot be waited for, so this gives stray events 200 ms to arrive before the counts
    // are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    OnMain([&] {
        EXPECT_EQ(events.dataEvents, 1);
        EXPECT_EQ(events.end, -1);
        EXPECT_EQ(events.client, nullptr);
    });
}

TEST_F(HostHttpClientTest, RefusesLineBreaksInHeadersAndOtherSchemes) {
    OnMain([&] {
        CHttpClient client;
        Events events;
        EXPECT_FALSE(client.SetUserAgent(L"a\r\nX-Evil: 1"));
        EXPECT_FALSE(client.AddCookie(L"a=b\nc"));
        // The value is harmless here; it is the colon inside the header's name that must be
        // refused.
        EXPECT_FALSE(client.AddCustomHeader(L"X:Y", L"%s", L"v"));
        // An ordinary value is accepted, which shows that the setters do not simply refuse
        // everything.
        EXPECT_TRUE(client.SetAccept(L"*/*"));
        EXPECT_FALSE(client.DownloadToBuffer(L"file:///etc/passwd", 0, &events));
        EXPECT_FALSE(client.DownloadToBuffer(L"ftp://127.0.0.1/x", 0, &events));
        // A refused scheme is reported by the return value at once and leaves no download running.
        EXPECT_FALSE(client.IsRunning());
    });
}

}  // namespace
