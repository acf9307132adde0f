#include "camera/vqt/video_test_param.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "camera/vqt/video_test_checks.h"
#include "platform/base/log.h"

namespace vqt {
namespace {

// A command bag: the top level and its "msg_videotest".
struct Command {
    Command() {
        Util::Data::CreateMVData(&root);
        Util::Data::CreateMVData(&test);
        root->SetData("msg_videotest", test);
    }
    void Header(const wchar_t* key, const wchar_t* value) {
        if (!headers) {
            Util::Data::CreateMVArray(&headers);
            test->SetArray("rpt_msg_req_header", headers);
        }
        CComPtr<IMVData> entry;
        Util::Data::CreateMVData(&entry);
        entry->SetStr("str_key", key);
        entry->SetStr("str_value", value);
        headers->Append(entry);
    }
    CComPtr<IMVData> root, test;
    CComPtr<IMVArray> headers;
};

// A pull command whose URL carries a stream token that must never reach the log.
void Pull(Command& c) {
    c.test->SetDWord("uint32_protocol", 1);
    c.test->SetDWord("uint32_timeout", 60000);
    c.test->SetStr("str_url", L"http://127.0.0.1:8080/live.flv?token=SECRET");
    c.test->SetDWord("uint32_use_method", 1);
}

void Upload(Command& c) {
    c.test->SetDWord("uint32_protocol", 1);
    c.test->SetDWord("uint32_flow_method", 1);
    c.test->SetDWord("uint32_timeout", 60000);
    c.test->SetStr("str_flow_src_url", L"http://localhost/sample.flv?token=SECRET");
    c.test->SetStr("str_flow_upload_url", L"rtmp://127.0.0.1/live/SECRET");
}

struct Case {
    const char* name;
    std::function<void(Command&)> make;
    bool accepted;
    const char* log;  // a line the parse writes; none when null
    std::function<void(const VideoTestParam&)> check;
};

TEST(ParseVideoTestParamTest, ReadsInOrderAndRefusesAtTheFirstFailedCheck) {
    const Case cases[] = {
        {"retry count 5 refused before msg_videotest is looked at",
         [](Command& c) { c.root->Remove("msg_videotest"), c.root->SetDWord("uint32_retry_cnt", 5); }, false,
         "Param RetryCnt = 5", {}},
        {"retry count 4", [](Command& c) { Pull(c), c.root->SetDWord("uint32_retry_cnt", 4); }, true, nullptr,
         [](const VideoTestParam& p) { EXPECT_EQ(p.dwRetryCnt, 4u); }},
        {"no msg_videotest", [](Command& c) { c.root->Remove("msg_videotest"); }, false, " Param Not Found.", {}},
        {"time-out at the bound", [](Command& c) { Pull(c), c.test->SetDWord("uint32_timeout", 7200000); }, true,
         nullptr, {}},
        {"time-out above the bound", [](Command& c) { Pull(c), c.test->SetDWord("uint32_timeout", 7200001); },
         false, "Param Timeout = 7200001", {}},
        {"protocol 5 keeps the sendback read before it",
         [](Command& c) {
             Pull(c), c.test->SetDWord("uint32_protocol", 5);
             const uint8_t back[] = {1, 2, 3};
             c.test->SetBuf("bytes_sendback", back, 3);
         },
         false, "Param Protocol is no support = 5",
         [](const VideoTestParam& p) {
             ASSERT_TRUE(p.sendback);
             EXPECT_EQ(p.sendback->GetSize(), 3u);
         }},
        {"no protocol", [](Command& c) { Pull(c), c.test->Remove("uint32_protocol"); }, false,
         "Param Protocol is no support = 0", {}},
        {"upload over RTMP", [](Command& c) { Upload(c), c.test->SetDWord("uint32_protocol", 3); }, false,
         "Flow, Param Protocol is no support = 3", {}},
        {"upload protocol 2", [](Command& c) { Upload(c), c.test->SetDWord("uint32_upload_protocol", 2); }, false,
         "Upload Protocol is no support = 2", {}},
        {"upload without source", [](Command& c) { Upload(c), c.test->Remove("str_flow_src_url"); }, false,
         "Param str_flow_src_url is empty.", {}},
        {"upload without target", [](Command& c) { Upload(c), c.test->Remove("str_flow_upload_url"); }, false,
         "Param str_flow_upload_url is empty.", {}},
        {"upload takes the time-out as its download limit and keeps the defaults", Upload, true, nullptr,
         [](const VideoTestParam& p) {
             EXPECT_EQ(p.dwMaxDownloadDuration, 60000u);
             EXPECT_EQ(p.dwFrameBufSize, 40u);
             EXPECT_EQ(p.dwFrameBufInterval, 2000u);
             EXPECT_EQ(p.dwUploadHeartInterval, 5000u);
             EXPECT_EQ(p.dwUploadProtocol, 1u);
         }},
        {"pull without URL", [](Command& c) { Pull(c), c.test->Remove("str_url"); }, false,
         "Param strUrl is empty.", {}},
        {"pull without use method", [](Command& c) { Pull(c), c.test->Remove("uint32_use_method"); }, true,
         "Missing Param dwUseMethod, Set to Default 1 (native)",
         [](const VideoTestParam& p) { EXPECT_EQ(p.dwUseMethod, 1u); }},
        {"web test without page", [](Command& c) { Pull(c), c.test->SetDWord("uint32_use_method", 2); }, false,
         "Param strWebkitUrl is empty.", {}},
        {"native test without page", Pull, true, nullptr, {}},
        {"use method 7 passes the parser", [](Command& c) { Pull(c), c.test->SetDWord("uint32_use_method", 7); },
         true, nullptr, {}},
        {"headers: empty keys dropped, order and duplicates kept",
         [](Command& c) {
             Pull(c), c.Header(L"A", L"1"), c.Header(L"", L"x"), c.Header(L"B", L"2"), c.Header(L"A", L"3");
         },
         true, nullptr,
         [](const VideoTestParam& p) {
             const decltype(p.headers) want = {{L"A", L"1"}, {L"B", L"2"}, {L"A", L"3"}};
             EXPECT_EQ(p.headers, want);
         }},
        // The safety checks.
        {"RTMP options after a space",
         [](Command& c) {
             Pull(c), c.test->SetDWord("uint32_protocol", 3);
             c.test->SetStr("str_url", L"rtmp://127.0.0.1/live/a socks=127.0.0.1:1");
         },
         false, "Param str_url has white space or a control character", {}},
        {"CR LF in a header value", [](Command& c) { Pull(c), c.Header(L"X-A", L"1\r\nHost: evil"); }, false,
         "Param str_value has a control character", {}},
        {"CR LF in a header key", [](Command& c) { Pull(c), c.Header(L"X-A\r\nB", L"1"); }, false,
         "Param str_key is no token", {}},
        {"control character in the host name", [](Command& c) { Pull(c), c.test->SetStr("str_host", L"a\nb"); },
         false, "Param str_host has a control character", {}},
        {"rtmp for protocol 1",
         [](Command& c) { Pull(c), c.test->SetStr("str_url", L"rtmp://127.0.0.1/live/SECRET"); }, false,
         "Param str_url refused: scheme rtmp, host 127.0.0.1", {}},
        {"file URL", [](Command& c) { Pull(c), c.test->SetStr("str_url", L"file:///etc/passwd"); }, false,
         "Param str_url refused: scheme file, host ", {}},
        {"host not listed",
         [](Command& c) { Pull(c), c.test->SetStr("str_url", L"http://user:SECRET@Example.com:80/a?SECRET"); },
         false, "Param str_url refused: scheme http, host example.com", {}},
        {"web page on a host not listed",
         [](Command& c) {
             Pull(c), c.test->SetDWord("uint32_use_method", 2);
             c.test->SetStr("str_webkit_url", L"https://10.0.0.1/page");
         },
         false, "Param str_webkit_url refused: scheme https, host 10.0.0.1", {}},
        {"upload to an HTTP URL",
         [](Command& c) { Upload(c), c.test->SetStr("str_flow_upload_url", L"http://127.0.0.1/x"); }, false,
         "Param str_flow_upload_url refused: scheme http, host 127.0.0.1", {}},
        {"IPv6 loopback", [](Command& c) { Pull(c), c.test->SetStr("str_url", L"http://[::1]:80/a"); }, true,
         nullptr, {}},
        {"32 headers",
         [](Command& c) {
             Pull(c);
             for (int i = 0; i < 32; ++i) c.Header(L"K", L"v");
         },
         true, nullptr, {}},
        {"33 headers",
         [](Command& c) {
             Pull(c);
             for (int i = 0; i < 33; ++i) c.Header(L"K", L"v");
         },
         false, "Param HeaderCnt = 33", {}},
        {"header value above 4096", [](Command& c) { Pull(c), c.Header(L"K", std::wstring(4097, L'v').c_str()); },
         false, "Param HeaderValueLen = 4097", {}},
        {"URL above 2048",
         [](Command& c) { Pull(c), c.test->SetStr("str_url", (L"http://127.0.0.1/" + std::wstring(2040, L'a')).c_str()); },
         false, "Param UrlLen = 2057", {}},
        {"sendback above 4096",
         [](Command& c) {
             Pull(c);
             const std::string back(4097, 'b');
             c.test->SetBuf("bytes_sendback", reinterpret_cast<const uint8_t*>(back.data()), 4097);
         },
         false, "Param SendbackLen = 4097", {}},
        {"frame-buffer interval 0", [](Command& c) { Upload(c), c.test->SetDWord("uint32_framebuf_interval", 0); },
         false, "Param FrameBufInterval = 0", {}},
        {"heartbeat interval 499",
         [](Command& c) { Upload(c), c.test->SetDWord("uint32_upload_heart_interval", 499); }, false,
         "Param UploadHeartInterval = 499", {}},
        {"frame-buffer size 1001", [](Command& c) { Upload(c), c.test->SetDWord("uint32_framebuf_size", 1001); },
         false, "Param FrameBufSize = 1001", {}},
        {"jitter buffer 60001", [](Command& c) { Pull(c), c.test->SetDWord("uint32_jitterbuf_size", 60001); },
         false, "Param JitterbufSize = 60001", {}},
        {"stuck threshold 60001", [](Command& c) { Pull(c), c.test->SetDWord("uint32_stuck_threshold", 60001); },
         false, "Param StuckThreshold = 60001", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Command command;
        c.make(command);
        vx::LogCapture log;
        VideoTestParam param;
        EXPECT_EQ(ParseVideoTestParam(command.root, param, VideoTestLimits{}), c.accepted);
        if (c.log) EXPECT_TRUE(log.Contains(c.log, "VQT_PC"));
        for (const vx::LogRecord& r : log.Records()) EXPECT_EQ(r.text.find("SECRET"), std::string::npos) << r.text;
        if (c.check) c.check(param);
    }
}

TEST(ParseVideoTestParamTest, NullCommand) {
    vx::LogCapture log;
    VideoTestParam param;
    EXPECT_FALSE(ParseVideoTestParam(nullptr, param, VideoTestLimits{}));
    EXPECT_TRUE(log.Contains("pData is NULL.", "VQT_PC"));
}

TEST(IsAllowedUrlTest, HostListTakesExactNamesAndSuffixPatterns) {
    VideoTestLimits limits;
    limits.allowedHosts = {"*.cam.test", "stream.example"};
    const struct {
        const wchar_t* url;
        bool allowed;
    } cases[] = {
        {L"http://a.cam.test/x", true},    {L"http://A.B.CAM.TEST:81/x", true}, {L"http://cam.test/x", false},
        {L"http://xcam.test/x", false},    {L"http://stream.example", true},   {L"http://stream.example.evil/", false},
        {L"http://127.0.0.1/x", false},    {L"http:/stream.example/x", false}, {L"HTTP://stream.example/x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsAllowedUrl(L"str_url", c.url, {"http"}, limits), c.allowed) << c.url;
}

}  // namespace
}  // namespace vqt
