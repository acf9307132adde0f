/*
 * Checks the codec against fixed bytes and by round trips, then the manager's matching of
 * acknowledgements, its log levels and its cookie ring. The manager tests share the process-wide
 * manager and run without a main task, so received points are handled before the call returns. The
 * installed callbacks write what they get as text to g_events. The ring outlives each test, and
 * separate device numbers keep the tests' entries apart.
 */
#include "core/messaging/data_point.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/messaging/data_point_filter_mgr.h"
#include "core/messaging/dp_structuring_msg.h"
#include "core/testing/hex.h"
#include "platform/base/log.h"

namespace {

using core::testing::Hex;

uint8_t* U8(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }
// Borrows the string's bytes, so the string must outlive the record and stay unchanged meanwhile.
tag_st_dp_buf Buf(std::string& s) { return {U8(s), static_cast<uint32_t>(s.size())}; }
const uint8_t* Api(const char* name) { return reinterpret_cast<const uint8_t*>(name); }
std::string Str(const tag_st_dp_buf& b) {
    // A null buffer reads as "-", so an absent field and an empty one compare as different.
    return b.pBuf ? std::string(reinterpret_cast<char*>(b.pBuf), b.dwLen) : "-";
}

std::string Encode(std::vector<tag_st_data_point> points) {
    std::string out;
    // 14 is the length of the name without its terminating zero.
    EXPECT_EQ(EncodeDataPoints(Api("set_data_point"), 14, points.data(), static_cast<uint32_t>(points.size()),
                               &out),
              kDPOk);
    return out;
}

TEST(DataPointCodecTest, EncodingMatchesTheHandWrittenLayout) {
    std::string value = "on", type = "string", seq = "7", extra = "x";
    tag_st_data_point point;
    point.dwPropertyId = 5;
    point.bufValueData = Buf(value);
    point.bufValueType = Buf(type);
    point.bufSeq = Buf(seq);
    point.bufExtra = Buf(extra);
    point.dwWord5 = 0xFFFFFFFF;  // int32 -1: ten bytes
    // The item's length 0x1f is 31 bytes: 2 + 4 + 8 + 3 + 11 + 3 for its six fields. Field 5
    // stands before field 6 although the encoder sets 6 first, so the expected bytes also pin the
    // output to field order.
    const CBIBuffer expected =
        Hex("0a0e 7365745f646174615f706f696e74 "  // 1: "set_data_point"
            "121f 0805 1202 6f6e 1a06 737472696e67 2201 37 28ffffffffffffffffff01 3201 78");
    EXPECT_EQ(Encode({point}), std::string(expected.View()));
    EXPECT_EQ(EncodeDataPoints(nullptr, 0, &point, 1, nullptr), kDPMissingArgument);
    std::string out;
    EXPECT_EQ(EncodeDataPoints(Api("a"), 1, &point, 0, &out), kDPMissingArgument);
}

TEST(DataPointCodecTest, OnlyCanonicalSequenceTextsAreKept) {
    struct Case {
        const char* seq;  // null: none
        bool kept;
    } cases[] = {{"7", true}, {"0", true}, {"007", false}, {"7a", false}, {"", false}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seq ? c.seq : "null");
        std::string seq = c.seq ? c.seq : "";
        tag_st_data_point point;
        // The empty text still has a non-null pointer, so it reaches the comparison and fails
        // there, because it parses as 0 and "" differs from "0". The null case leaves the buffer
        // absent and skips the comparison.
        if (c.seq) point.bufSeq = Buf(seq);
        // Takes a number itself, so a replaced text is known to be the one after it.
        const uint32_t before = NextDataPointSeq();
        const std::string bytes = Encode({point});
        CDecodedDataPoints decoded;
        ASSERT_TRUE(decoded.Decode(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<uint32_t>(bytes.size())));
        EXPECT_EQ(Str(decoded.Points()[0].bufSeq), c.kept ? seq : std::to_string(before + 1));
    }
}

TEST(DataPointCodecTest, DecodingAsksForRoomThenCopiesEachFieldZeroTerminated) {
    std::string v = "23.5", t = "string", s = "9", e = "ext";
    tag_st_data_point full;
    full.dwPropertyId = 7;
    full.dwWord5 = 3;
    full.bufValueData = Buf(v);
    full.bufValueType = Buf(t);
    full.bufSeq = Buf(s);
    full.bufExtra = Buf(e);
    tag_st_data_point bare;
    bare.bufSeq = Buf(s);
    const std::string bytes = Encode({full, bare, bare});
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto len = static_cast<uint32_t>(bytes.size());

    uint8_t name[32];
    // The name has room but the count is one short of the three points. Both needed sizes must
    // come back even though just one was too small.
    uint32_t nameSize = sizeof name, count = 2;
    tag_st_data_point points[3];
    EXPECT_EQ(DecodeDataPoints(data, len, name, &nameSize, points, &count), kDPBufferTooSmall);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(nameSize, 14u);
    // The failed call lowered this to 14. Offering all 32 bytes again matters for the check on the
    // name: the decoder adds no terminator, but it clears the whole buffer first, which leaves
    // zeros after the 14 bytes.
    nameSize = sizeof name;
    ASSERT_EQ(DecodeDataPoints(data, len, name, &nameSize, points, &count), kDPOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), "set_data_point");
    EXPECT_EQ(points[0].dwPropertyId, 7u);
    EXPECT_EQ(points[0].dwWord5, 3u);
    for (const auto& [buf, text] : {std::pair{points[0].bufValueData, v},
                                    {points[0].bufValueType, t},
                                    {points[0].bufSeq, s},
                                    {points[0].bufExtra, e}}) {
        EXPECT_EQ(Str(buf), text);
        EXPECT_EQ(buf.pBuf[buf.dwLen], 0);
    }
    EXPECT_EQ(points[1].bufValueData.pBuf, nullptr);  // absent fields stay empty
    EXPECT_EQ(points[1].bufExtra.pBuf, nullptr);
    FreeDataPoints(points, count);

    EXPECT_EQ(DecodeDataPoints(data, len, name, nullptr, points, &count), kDPMissingArgument);
    // In the protobuf wire format 0x0b is field 1 with wire type 3, the start of a group, and
    // nothing follows it.
    const uint8_t group[] = {0x0b};
    EXPECT_EQ(DecodeDataPoints(group, 1, name, &nameSize, points, &count), kDPUnparseable);
}

TEST(DataPointCodecTest, TheTextMessageIsCompactJsonWithSortedKeys) {
    tag_st_text_msg_dp message{10000, 12, 34, "\xe4\xbd\xa0 \"q\""};
    // The leading 10000 does not appear in the text. The quotes are escaped, while the UTF-8
    // character passes through unchanged.
    EXPECT_EQ(DPStructuringMsg::TextMsgJson(message),
              "{\"appear_time\":34,\"msg_time\":12,\"title\":\"\xe4\xbd\xa0 \\\"q\\\"\"}");
}

// ---- The manager, without "Main": everything runs in place ----

std::vector<std::string> g_events;

// Writes one event for each call, such as "recv:50:set_data_point:1", with the property ids at the
// end, so the text shows which points were delivered and in what order.
void OnRecv(const tag_st_dp_source* source, const char* api, uint32_t len, const tag_st_data_point* points,
            uint32_t count) {
    std::string e = "recv:" + std::to_string(source->ddwFromDin) + ":" + std::string(api, len);
    for (uint32_t i = 0; i < count; ++i) e += ":" + std::to_string(points[i].dwPropertyId);
    g_events.push_back(e);
}
void OnAck(uint64_t sender, uint32_t, uint32_t cookie, const tag_st_data_point*, uint32_t count) {
    g_events.push_back("ack:" + std::to_string(sender) + ":" + std::to_string(cookie) + ":" +
                       std::to_string(count));
}

class DataPointMgrTest : public ::testing::Test {
protected:
    void SetUp() override { mgr->InitDataPoint(&OnRecv, &OnAck); }
    // The sequence texts are taken by value and live until this returns, which covers the borrowed
    // buffers. Property ids count from 1, so two texts give points 1 and 2.
    void Receive(uint64_t from, const char* api, std::vector<std::string> seqs) {
        std::vector<tag_st_data_point> points(seqs.size());
        for (size_t i = 0; i < seqs.size(); ++i) {
            points[i].dwPropertyId = static_cast<uint32_t>(i + 1);
            points[i].bufSeq = Buf(seqs[i]);
        }
        tag_st_dp_source source;
        source.ddwFromDin = from;
        mgr->OnRecvDataPoint(&source, Api(api), static_cast<uint32_t>(std::strlen(api)), points.data(),
                             static_cast<uint32_t>(points.size()));
    }

    CDataPointFilterMgr* mgr = GetDataPointFilterMgr();
};

TEST_F(DataPointMgrTest, AnAcknowledgementCarryingEitherNumberYieldsTheCookieOnce) {
    std::string v = "on", t = "string";
    tag_st_data_point points[2];
    points[0].bufValueData = points[1].bufValueData = Buf(v);
    points[0].bufValueType = points[1].bufValueType = Buf(t);
    // The first two numbers of the counter in this process; the send itself finds no "Main".
    mgr->SetDataPoint(50, points, 2, 77, nullptr, true, 0xFFFFFFFF, 1);
    // The number alone is not enough: the cookie was stored for device 50, so this answer arrives
    // as ordinary data.
    Receive(51, "set_data_point_res", {"1"});  // another device
    // "x" is passed over and "2" finds the cookie. The acknowledgement reports both points, not
    // just the one that matched.
    Receive(50, "set_data_point_res", {"x", "2"});
    Receive(50, "set_data_point_res", {"1"});  // its list was emptied
    // Under this name no cookie is looked up, so the point goes straight to the receive callback.
    Receive(50, "set_data_point", {"3"});
    EXPECT_EQ(g_events,
              (std::vector<std::string>{"recv:51:set_data_point_res:1", "ack:50:77:2",
                                        "recv:50:set_data_point_res:1", "recv:50:set_data_point:1"}));
}

// A message of many points is one line at the levels printed by default; each point's line stays
// at the detail level.
TEST_F(DataPointMgrTest, PointsOfAReceivedMessageAreLoggedAtTheDetailLevel) {
    // Zero is never looked up as a sequence number, so no cookie is found and the search logs all
    // 1000 points instead of stopping early.
    std::vector<std::string> seqs(1000, "0");
    vx::LogCapture capture;
    Receive(70, "set_data_point_res", seqs);
    Receive(70, "set_data_point", seqs);
    std::map<int, size_t> pointLinesByLevel;
    for (const vx::LogRecord& r : capture.Records()) {
        if (r.text.rfind("OnRecvDataPoint id[", 0) == 0) ++pointLinesByLevel[r.level];
    }
    // The unmatched answer logs each point twice, in the cookie search and again in the filter
    // loop; the second message logs each once: 2000 + 1000.
    EXPECT_EQ(pointLinesByLevel, (std::map<int, size_t>{{VXLOG_DETAIL, 3000}}));
    EXPECT_TRUE(capture.Contains("OnRecvDataPoint from[70] points[1000]"));
}

TEST_F(DataPointMgrTest, The301stCookieOverwritesTheFirst) {
    // Cookie i is stored with number 1000 + i. Entries 1 and 301 are 300 additions apart, so they
    // share a slot wherever the ring stood before this test.
    for (uint32_t i = 1; i <= 301; ++i) mgr->AddCCDataPointCookie(60, i, {1000 + i});
    EXPECT_EQ(mgr->FindCCDataPointCookie(60, 1001), 0u);
    EXPECT_EQ(mgr->FindCCDataPointCookie(60, 1301), 301u);
    EXPECT_EQ(mgr->FindCCDataPointCookie(60, 1002), 2u);
    // The lookup just before emptied the entry, so the same number now finds nothing.
    EXPECT_EQ(mgr->FindCCDataPointCookie(60, 1002), 0u);
    mgr->AddCCDataPointCookie(60, 0, {5});  // no cookie, nothing remembered
    EXPECT_EQ(mgr->FindCCDataPointCookie(60, 5), 0u);
}

}  // namespace
