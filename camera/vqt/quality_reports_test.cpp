/*
 * Checks the report builders against protobuf bytes put together by hand. Small helpers write
 * tags, varints and length-prefixed fields, while HostBytes runs a built tree through the host's
 * own encoder, so a misspelled key or a wrong field number shows up as a byte difference. Pull and
 * Figures supply records with a few telling values, and the table in the first test pairs each
 * built request with its expected bytes. The second test calls the senders with no host context.
 */
#include "camera/vqt/quality_reports.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/cs_proto_tables.h"

namespace vqt {
namespace {

// Protobuf bytes written by hand from the schema's field numbers.
using Bytes = std::vector<uint8_t>;
// Seven bits a byte, lowest first, with the top bit set on all but the last. 300 becomes 0xAC
// 0x02: the low seven bits 0x2C with the top bit added, then 300 >> 7 = 2.
void Varint(Bytes& out, uint64_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
    out.push_back(static_cast<uint8_t>(v));
}
// A varint field, wire type 0. Field 33 with value 3 gives the tag 264, written 0x88 0x02, then
// 0x03. A value of 0 is written too, as the reports send keys that are set to 0.
Bytes U(uint32_t field, uint64_t value) {
    Bytes out;
    Varint(out, field << 3);
    Varint(out, value);
    return out;
}
// Wire type 2 serves bytes, strings and nested messages alike. L(1, {0xBA, 0xCC}) gives 0x0A 0x02
// 0xBA 0xCC.
Bytes L(uint32_t field, const Bytes& content) {
    Bytes out;
    Varint(out, field << 3 | 2);
    Varint(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
Bytes S(uint32_t field, const std::string& text) { return L(field, Bytes(text.begin(), text.end())); }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The request around a body: internal head 1, CS head with the subcommand, the body at 2 + subcmd.
Bytes Request(uint32_t subcmd, const Bytes& body) {
    return Cat({L(1, U(1, 1)), L(2, U(1, subcmd)), L(2 + subcmd, body)});
}

Bytes HostBytes(IMVData* request) {
    uint16_t cmd = 0;
    // The command number is checked here because it lies outside the encoded message; the expected
    // bytes do not contain it.
    EXPECT_EQ(request->GetWord("wCsCmdNo:", &cmd), S_OK);
    EXPECT_EQ(cmd, 0x418);
    const host::ProtoMessage* message = host::FindCSProtoMessage(kCmd0x418TypeName);
    EXPECT_TRUE(message);
    // An unknown type or a failed encoding becomes an empty result. Expected bytes always hold at
    // least the two heads, so the comparison then fails under the case's name.
    return message ? host::EncodeProtoBag(request, *message).value_or(Bytes{}) : Bytes{};
}

const PcFigures kPc{4, 2400, 8192, L"Debian GNU/Linux 12 (bookworm)"};

// The flow method keeps its default, so the upload block stays out unless a test sets it to 1. The
// two sendback bytes are not valid UTF-8, so they only survive if handled as raw bytes.
VideoTestParam Pull() {
    VideoTestParam p;
    p.eProtocol = 1;
    p.dwUseMethod = 1;
    p.strUrl = L"http://127.0.0.1/a.flv";
    p.dwSkipNative = 1;
    Util::Data::CreateMVBuffer(&p.sendback);
    const uint8_t back[] = {0xBA, 0xCC};
    p.sendback->SetContent(back, 2);
    return p;
}

VideoTestResult Figures(int32_t code) {
    VideoTestResult r;
    r.nResult = code;
    r.nRedirectCnt = 1;
    r.strLastUrl = L"http://127.0.0.1/b.flv";
    r.nHttpCode = 200;
    r.nPkgSize = 300;
    r.dwCpuUsage = 3800;
    r.dwIsWireless = 1;
    r.strWebkitUrlMd5 = L"0123456789abcdef0123456789abcdef";
    r.dwFrameRate = 25;
    return r;
}

// Items 1 to 5 of subcommand 2 of `Figures` and `Pull`, with the digest given.
Bytes ResultItems(int32_t code, const std::string& md5) {
    Bytes out = Cat({L(1, {0xBA, 0xCC}), U(2, static_cast<uint32_t>(code)), U(3, 1), S(4, "http://127.0.0.1/b.flv")});
    // Fields 5 to 27 are the 32-bit figures in schema order. Those `Figures` sets are 11 (HTTP
    // code), 15 (package size), 25 (CPU) and 27 (wireless); the rest must be present as 0.
    for (uint32_t f = 5; f <= 27; ++f) {
        const uint32_t v = f == 11 ? 200 : f == 15 ? 300 : f == 25 ? 3800 : f == 27 ? 1 : 0;
        out = Cat({out, U(f, v)});
    }
    return Cat({out, S(28, ""), S(29, md5), U(30, 1), U(31, 1), S(32, "Debian GNU/Linux 12 (bookworm)")});
}

// Clock, cores, memory, in that order, although PcFigures starts with the cores. The block begins
// at field 5, 34 or 6 in subcommands 1, 2 and 3.
Bytes PcItems(uint32_t first) { return Cat({U(first, 2400), U(first + 1, 4), U(first + 2, 8192)}); }

TEST(QualityReportsTest, EachReportEqualsItsHandBuiltBytes) {
    VideoTestParam upload = Pull();
    upload.dwFlowMethod = 1;
    upload.strFlowUploadUrl = L"rtmp://127.0.0.1/live/x";
    upload.dwMaxUploadDuration = 60000;
    VideoTestParam none;
    // Fields 39 to 48 only. The download time and success number that PutFlowBlock also sets have
    // the lower numbers 19 and 33, so they appear earlier in the expected bytes.
    const Bytes flowBlock = Cat({U(39, 0), U(40, 0), U(41, 0), U(42, 1), U(43, 25), U(44, 0), U(45, 0), U(46, 0),
                                 U(47, 0), U(48, 0)});
    const struct Case {
        const char* name;
        CComPtr<IMVData> request;
        Bytes expected;
    } cases[] = {
        {"AV session end after a command",
         BuildEndFlagReport(2, 65, 1, kPc, Pull()),
         Request(1, Cat({U(1, 2), U(2, 65), U(3, 1), S(4, "Debian GNU/Linux 12 (bookworm)"), PcItems(5), U(8, 1),
                         S(9, "http://127.0.0.1/a.flv")}))},
        {"AV session end before any command",
         BuildEndFlagReport(1, 0, 0, kPc, none),
         Request(1, Cat({U(1, 1), U(2, 0), U(3, 0), S(4, "Debian GNU/Linux 12 (bookworm)"), PcItems(5), U(8, 0),
                         S(9, "")}))},
        {"success on the third attempt",
         BuildTestInfoReport(Pull(), Figures(0), 2, kPc),
         Request(2, Cat({ResultItems(0, "0123456789abcdef0123456789abcdef"), U(33, 3), PcItems(34), U(37, 1),
                         S(38, "http://127.0.0.1/a.flv")}))},
        {"a failed pull has no success number",
         BuildTestInfoReport(Pull(), Figures(104), 2, kPc),
         Request(2, Cat({ResultItems(104, "0123456789abcdef0123456789abcdef"), PcItems(34), U(37, 1),
                         S(38, "http://127.0.0.1/a.flv")}))},
        {"an upload command refused after parsing carries the record's success number",
         BuildTestInfoReport(upload, Figures(101), 0, kPc),
         Request(2, Cat({ResultItems(101, "0123456789abcdef0123456789abcdef"), U(33, 1), PcItems(34), U(37, 1),
                         S(38, "http://127.0.0.1/a.flv"), flowBlock}))},
        {"busy: no machine figures, no URL, no digest",
         BuildErrorRejectReport(Figures(121), Pull(), kPc.os),
         Request(2, ResultItems(121, ""))},
        {"upload result",
         BuildUploadInfoReport(upload, Figures(0), 1, kPc),
         Request(2, Cat({L(1, {0xBA, 0xCC}), U(2, 0), U(6, 0), U(7, 0), U(8, 0), U(9, 0), U(19, 0), U(20, 0), U(21, 0),
                         U(22, 0), U(25, 3800), U(26, 0), U(27, 1), U(30, 1), S(32, "Debian GNU/Linux 12 (bookworm)"),
                         U(33, 2), PcItems(34), U(37, 1), S(38, "http://127.0.0.1/a.flv"), flowBlock}))},
        {"upload heartbeat",
         BuildHeartBeatReport(upload, 40, kPc),
         Request(3, Cat({L(1, {0xBA, 0xCC}), S(2, "rtmp://127.0.0.1/live/x"), U(3, 60000), U(4, 5000), U(5, 40),
                         PcItems(6)}))},
    };
    // EXPECT rather than ASSERT, so one differing report does not hide the cases after it.
    for (const Case& c : cases) EXPECT_EQ(HostBytes(c.request), c.expected) << c.name;
}

TEST(QualityReportsTest, WithoutACSServiceNothingLeaves) {
    // No host context, so no CS service: every sender returns having sent nothing.
    SendEndFlag(1, 10, Pull(), nullptr);
    // The null sinks do no harm, since Send returns before it would pass one on. The test passes
    // when the calls simply return.
    SendInfo(Pull(), Figures(0), 0, nullptr);
    SendVideoTestInfo_ErrorReject(Figures(121), Pull(), nullptr);
    SendUploadInfo(Pull(), Figures(0), 0, nullptr);
    SendHeartBeat(Pull(), 0, nullptr);
}

}  // namespace
}  // namespace vqt
