// The video-quality test's wire between the plug-in and the back end: the back end's command,
// written with the classes generated from the schema, reaches the parser through the host's poll
// answer and converter; each report the plug-in builds reaches the back end through the host's
// converter and is read there with the generated classes to the fields the report promises.
#include <gtest/gtest.h>

#include "camera/vqt/quality_reports.h"
#include "camera/vqt/video_test_checks.h"
#include "platform/host/cs_proto_tables.h"
#include "platform/host/sys_data_poll.h"
#include "sim/video_test_service.h"

namespace {

using Report = sim::VideoTestService::Report;

// The back end and its service live for one test, so the reports of successive deliveries add up
// within a test and the counts checked against service.Reports() depend on every delivery made
// before them.
class VideoTestWireTest : public ::testing::Test {
protected:
    // What the back end reads of a request tree the host carries.
    Report Deliver(IMVData* request) {
        // The type name selects the message description by which the converter turns the plug-in's
        // tree into bytes, so the builders' trees are tested against the host's own table.
        const host::ProtoMessage* message = host::FindCSProtoMessage(vqt::kCmd0x418TypeName);
        const auto bytes = host::EncodeProtoBag(request, *message);
        EXPECT_TRUE(bytes);
        sim::SimRequest r;
        r.strServiceCmd = sim::kCmd0x418LinkCmd;
        // The encoded message doesn't start the body: two prefix bytes come first, and the
        // protobuf bytes are appended behind them.
        CBIBuffer body{0x00, 0x07};
        body.Append(bytes->data(), bytes->size());
        r.bufBody = body;
        const std::optional<CBIBuffer> answer = backend.Handle(r);
        EXPECT_TRUE(answer && answer->GetSize() == 5 && answer->GetBuffer()[3] == 0);  // "int32_ret" 0
        const std::vector<Report> reports = service.Reports();
        // Deliveries run one after another, so the last recorded report is the one just sent. With
        // nothing recorded an empty Report is returned, because back() on an empty vector is
        // undefined. If a later delivery were refused, this would return the previous report, and
        // the expectation on the answer is what reveals it.
        return reports.empty() ? Report() : reports.back();
    }

    sim::Backend backend;
    // Declared after backend because it is constructed with it: members are initialised in
    // declaration order and destroyed in reverse.
    sim::VideoTestService service{backend};
    const vqt::PcFigures pc{8, 3000, 16384, L"Debian GNU/Linux 12 (bookworm)"};
};

// Common parameters for the reports. No flow field is set, which is why the success report is
// expected to lack a flow method; the heartbeat case adds its flow fields to its own instance.
vqt::VideoTestParam Param() {
    vqt::VideoTestParam p;
    p.eProtocol = 3;
    p.dwUseMethod = 2;
    p.strUrl = L"rtmp://127.0.0.1/live/s";
    p.dwSkipNative = 1;
    Util::Data::CreateMVBuffer(&p.sendback);
    // The length of 4 leaves out the literal's terminating zero, so the back end must read exactly
    // "back".
    p.sendback->SetContent(reinterpret_cast<const uint8_t*>("back"), 4);
    return p;
}

TEST_F(VideoTestWireTest, TheBackEndReadsEachReportToItsFields) {
    vqt::VideoTestResult r;
    r.nResult = 0;
    r.strLastUrl = L"rtmp://127.0.0.1/live/s";
    r.nPlayDuration = 9000;
    r.strWebkitResult = L"ok";
    r.strWebkitUrlMd5 = L"d41d8cd98f00b204e9800998ecf8427e";

    // The third argument is 2 while uint32_sucess_num is expected to be 3.
    const Report success = Deliver(vqt::BuildTestInfoReport(Param(), r, 2, pc));
    EXPECT_EQ(success.msg_internal_head().uint32_head_type(), 1u);
    EXPECT_EQ(success.msg_cs_head().uint32_subcmd(), 2u);
    const auto& s = success.msg_subcmd_0x2_body();
    EXPECT_EQ(s.bytes_sendback(), "back");
    // Presence is checked apart from the value: an absent number reads as 0, which here would look
    // like a result of 0.
    EXPECT_TRUE(s.has_enum_result());
    EXPECT_EQ(s.enum_result(), 0);
    EXPECT_EQ(s.uint32_sucess_num(), 3u);
    EXPECT_EQ(s.str_last_url(), "rtmp://127.0.0.1/live/s");
    EXPECT_EQ(s.uint32_play_duration(), 9000u);
    EXPECT_EQ(s.str_webkit_result(), "ok");
    EXPECT_EQ(s.str_webkit_url_md5(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(s.uint32_protocol(), 3u);
    EXPECT_EQ(s.uint32_use_method(), 2u);
    EXPECT_EQ(s.str_os(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(s.uint32_cpu_clock_speed(), 3000u);
    EXPECT_EQ(s.uint32_cpu_kernel_num(), 8u);
    EXPECT_EQ(s.uint32_mem_size(), 16384u);
    EXPECT_EQ(s.uint32_webkit_mode_skip_native(), 1u);
    EXPECT_EQ(s.str_url(), "rtmp://127.0.0.1/live/s");
    EXPECT_FALSE(s.has_uint32_flow_method());

    vqt::VideoTestResult busy;
    busy.nResult = vqt::kResultBusy;
    // Set only to show that a reject report doesn't take the MD5 from the result: the field must
    // arrive present but empty.
    busy.strWebkitUrlMd5 = L"ignored";
    const Report refused = Deliver(vqt::BuildErrorRejectReport(busy, Param(), pc.os));
    const auto& b = refused.msg_subcmd_0x2_body();
    EXPECT_EQ(b.enum_result(), 121);
    EXPECT_EQ(b.bytes_sendback(), "back");
    EXPECT_EQ(b.uint32_protocol(), 3u);
    EXPECT_EQ(b.uint32_use_method(), 2u);
    // The OR of the three unsigned values is 0 only if each of them is 0.
    EXPECT_EQ(b.uint32_pkg_size() | b.uint32_httpcode() | b.uint32_redirect_cnt(), 0u);
    EXPECT_TRUE(b.has_str_webkit_url_md5());
    EXPECT_EQ(b.str_webkit_url_md5(), "");
    // The reject builder is given only pc.os, not the whole figures, so no clock speed can be
    // reported.
    EXPECT_FALSE(b.has_uint32_cpu_clock_speed());
    EXPECT_FALSE(b.has_str_url());
    EXPECT_FALSE(b.has_uint32_webkit_mode_skip_native());
    EXPECT_FALSE(b.has_uint32_sucess_num());

    const Report end = Deliver(vqt::BuildEndFlagReport(2, 120, 1, pc, Param()));
    EXPECT_EQ(end.msg_cs_head().uint32_subcmd(), 1u);
    EXPECT_FALSE(end.has_msg_subcmd_0x2_body());
    const auto& e = end.msg_subcmd_0x1_body();
    EXPECT_EQ(e.uint32_media_type(), 2u);
    EXPECT_EQ(e.uint32_duration(), 120u);
    EXPECT_EQ(e.uint32_is_wireless(), 1u);
    EXPECT_EQ(e.str_url(), "rtmp://127.0.0.1/live/s");

    vqt::VideoTestParam upload = Param();
    upload.dwFlowMethod = 1;
    upload.strFlowUploadUrl = L"rtmp://127.0.0.1/up";
    // No heartbeat interval is set on this parameter, so the 5000 expected below is a default,
    // while 33 is the frame time passed in here.
    const Report heartbeat = Deliver(vqt::BuildHeartBeatReport(upload, 33, pc));
    const auto& h = heartbeat.msg_subcmd_0x3_body();
    EXPECT_EQ(h.bytes_sendback(), "back");
    EXPECT_EQ(h.str_flow_upload_url(), "rtmp://127.0.0.1/up");
    EXPECT_EQ(h.uint32_upload_heart_interval(), 5000u);
    EXPECT_EQ(h.uint32_frame_time(), 33u);
    EXPECT_EQ(h.uint32_mem_size(), 16384u);
    EXPECT_EQ(service.Reports().size(), 4u);

    // Bytes that are not a report get "int32_ret" -1 and are not recorded.
    sim::SimRequest damaged;
    damaged.strServiceCmd = sim::kCmd0x418LinkCmd;
    // Behind the two prefix bytes, 0x12 opens a length-delimited protobuf field and 0x09 announces
    // nine bytes, but none follow, so parsing fails.
    damaged.bufBody = CBIBuffer{0x00, 0x01, 0x12, 0x09};
    const std::optional<CBIBuffer> answer = backend.Handle(damaged);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetBuffer()[0], 0xFF);
    EXPECT_EQ(service.Reports().size(), 4u);
}

TEST_F(VideoTestWireTest, AnOrderedCommandReachesTheParserWhole) {
    sim::VideoTestService::Command command;
    // The retry count sits on the command itself, outside msg_videotest, yet the parser must put
    // it into the same parameter object as the nested fields.
    command.set_uint32_retry_cnt(2);
    auto* test = command.mutable_msg_videotest();
    // The explicit length is needed because the value starts with a zero byte; built from a plain
    // C string it would be empty. The size of 2 checked after parsing shows that the zero
    // survived.
    test->set_bytes_sendback(std::string("\x00\x01", 2));
    test->set_uint32_protocol(1);
    test->set_uint32_timeout(30000);
    test->set_str_url("http://127.0.0.1:8080/live.flv");
    test->set_str_host("cam.local");
    test->set_uint32_use_method(1);
    test->set_uint32_jitterbuf_size(500);
    auto* h1 = test->add_rpt_msg_req_header();
    h1->set_str_key("Referer");
    h1->set_str_value("http://127.0.0.1/");
    auto* h2 = test->add_rpt_msg_req_header();
    h2->set_str_key("X-Token");
    h2->set_str_value("v");
    service.Order(command);
    // A second record whose type and subtype have no message description: it must still come out
    // of the poll, after the command, while its lookup yields null.
    service.QueueSysData(0x211, 0x0D, CBIBuffer{1, 2, 3});

    sim::SimRequest poll;
    poll.strServiceCmd = sim::kSysDataPollCmd;
    const std::optional<CBIBuffer> answer = backend.Handle(poll);
    ASSERT_TRUE(answer);
    const auto records = host::DecodeSysDataPollAnswer(answer->GetBuffer(), answer->GetSize());
    ASSERT_TRUE(records);
    // One poll hands out both queued records. This has to be an ASSERT, since the lines below
    // index into the list.
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[1].type, 0x211);
    EXPECT_EQ(host::FindSysDataMessage((*records)[1].type, (*records)[1].subtype), nullptr);
    const host::SysDataRecord& r = (*records)[0];
    ASSERT_EQ(r.type, 0x210);
    ASSERT_EQ(r.subtype, 0x34u);
    // The type and subtype asserted just above are the key for the description used here, so a
    // wrong record stops the test before its body is decoded.
    CComPtr<IMVData> tree = host::DecodeProtoBag(r.body.data(), r.body.size(), *host::FindSysDataMessage(0x210, 0x34));
    ASSERT_TRUE(tree);

    vqt::VideoTestParam param;
    // With default limits the timeout of 30000 and the jitter buffer size of 500 must pass through
    // unchanged.
    ASSERT_TRUE(vqt::ParseVideoTestParam(tree, param, vqt::VideoTestLimits{}));
    EXPECT_EQ(param.dwRetryCnt, 2u);
    ASSERT_TRUE(param.sendback);
    EXPECT_EQ(param.sendback->GetSize(), 2u);
    EXPECT_EQ(param.strUrl, L"http://127.0.0.1:8080/live.flv");
    EXPECT_EQ(param.strHost, L"cam.local");
    EXPECT_EQ(param.dwTimeout, 30000u);
    EXPECT_EQ(param.dwJitterbufSize, 500u);
    const decltype(param.headers) headers = {{L"Referer", L"http://127.0.0.1/"}, {L"X-Token", L"v"}};
    EXPECT_EQ(param.headers, headers);

    // A second poll finds the queue empty; a cut answer is refused.
    const std::optional<CBIBuffer> empty = backend.Handle(poll);
    ASSERT_TRUE(empty);
    // An empty queue still decodes to a list, of size 0, whereas the first answer shortened by one
    // byte must give no list at all.
    EXPECT_EQ(host::DecodeSysDataPollAnswer(empty->GetBuffer(), empty->GetSize())->size(), 0u);
    EXPECT_FALSE(host::DecodeSysDataPollAnswer(answer->GetBuffer(), answer->GetSize() - 1));
}

}  // namespace
