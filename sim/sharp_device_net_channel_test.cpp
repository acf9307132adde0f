/*
 * Sends sharp requests through DeviceSdkApi and looks at both ends: the frame that a fake host
 * channel received, and the events that a sink double recorded. A simulated backend supplies the
 * replies. Time is a manual clock, so replies and timeouts reach the sink when a test advances it.
 * Frames are decoded by field number with the protobuf runtime, independently of the code that
 * wrote them.
 */
#include "core/transport/sharp_device_net_channel.h"

#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/hub.h"
#include "core/messaging/dev_msg.h"
#include "core/messaging/msg_center.h"
#include "core/session/app_info.h"
#include "core/session/login.h"
#include "core/testing/hex.h"
#include "core/testing/sharp_sink_double.h"
#include "core/transport/cs_processor.h"
#include "platform/base/clock.h"
#include "sim/backend.h"
#include "sim/fake_host_channel.h"

namespace {

using core::testing::Hex;
using core::testing::SharpSinkDouble;
using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

constexpr uint64_t kDin = 0x0000123456789ABCULL;

// The first field at `path` of protobuf wire data, read with the protobuf runtime: its varint or
// its bytes.
struct WireValue {
    // At most one of the two is set. Neither is set when the path is missing, the data does not
    // parse or the field has another wire type.
    std::optional<uint64_t> varint;
    std::optional<std::string> bytes;
};

// Follows the first field of each number, one level per call: {1, 2, 2} enters field 1, then its
// field 2, and returns field 2 inside that. The path must not be empty, because front() is read as
// soon as there is a field.
WireValue At(const std::string& wire, std::vector<int> path) {
    UnknownFieldSet set;
    if (!set.ParseFromString(wire)) return {};
    for (int i = 0; i < set.field_count(); ++i) {
        const UnknownField& field = set.field(i);
        if (field.number() != path.front()) continue;
        const bool delimited = field.type() == UnknownField::TYPE_LENGTH_DELIMITED;
        if (path.size() == 1) {
            if (delimited) return {std::nullopt, field.length_delimited()};
            if (field.type() == UnknownField::TYPE_VARINT) return {field.varint(), std::nullopt};
            return {};
        }
        if (!delimited) return {};
        // The path is passed by value, so shortening it leaves the caller's copy alone. At least
        // one number remains, since a path of length one has returned above.
        path.erase(path.begin());
        return At(field.length_delimited(), path);
    }
    return {};
}

class SharpChannelTest : public ::testing::Test {
protected:
    // Runs after the members are constructed, so the manual clock is already in place.
    SharpChannelTest() { StartMainTask(); }

    void SetUp() override {
        tag_st_app_info info =
            GetIndepAppInfo()->GetAppInfo();  // distinct words, so none can stand in for another
        info.u64TinyId = 0x99;
        info.dwOpenAppId = 11;
        info.dwProductId = 22;
        GetIndepAppInfo()->SetAppInfo(info);
        // A fatal assertion needs a function returning void, which is why this is in SetUp and not
        // in the constructor.
        ASSERT_TRUE(GetCSProcessor()->Start());
        DeviceSdkApi::SetSharpCSSink(&sharpSink);
        request->SetContext(context.get());
    }
    // Lets work that is already due run while the sink, the backend and the host still exist; time
    // itself does not move.
    void TearDown() override { clock->Advance(0); }

    // The default payload is the hex of "abc", the text expected at 1.2.2 of the frame.
    int32_t Send(uint32_t multiVideo, const CBIBuffer& payload = Hex("616263")) {
        return DeviceSdkApi::SendSharpCSMsg(kDin, multiVideo, payload, request.get());
    }

    // First member, so it is constructed before the others and destroyed after them. The host
    // below takes the backend by reference and has to follow it in the same way.
    vx::ScopedManualClock clock;
    SharpSinkDouble sharpSink;
    sim::Backend backend;
    sim::FakeHostChannel host{backend};
    CRefPtr<tag_st_obj> context{new tag_st_obj, false};
    CRefPtr<tag_pt_cs_rq> request{new tag_pt_cs_rq, false};
};

class SharpRequestTest : public SharpChannelTest, public ::testing::WithParamInterface<uint32_t> {};

// A nonzero flag selects the multi-video command and adds the submessage 1.1.1 with 455 in it;
// zero selects the sharp command and leaves the submessage out.
TEST_P(SharpRequestTest, CarriesThePayloadToTheDeviceUnderItsCommand) {
    const uint32_t multiVideo = GetParam();
    ASSERT_EQ(Send(multiVideo), 1);
    const auto sent = host.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].strServiceCmd, multiVideo ? "im_msg.multi_video" : "im_msg.device_sharp");
    EXPECT_EQ(sent[0].dwTryCount, 1u);
    EXPECT_EQ(sent[0].dwTimeoutMs, request->dwTimeout);

    const std::string body(sent[0].bufFrame.View());
    EXPECT_EQ(At(body, {1, 1, 1, 1}).varint, multiVideo ? std::optional<uint64_t>(455) : std::nullopt);
    // Tells an absent submessage from an empty one: both lack the varint checked above, but an
    // empty one would still have bytes here.
    EXPECT_EQ(At(body, {1, 1, 1}).bytes.has_value(), multiVideo != 0);
    const tag_st_inst_info inst = CLogin::GetClientInstInfo();
    // The order is that of the wire: index 0 is field 1 and index 5 is field 6. The distinct
    // values put in by SetUp make a swap of two of those words visible.
    const uint32_t instWords[] = {inst.dwAppPid,    inst.dwInstId,    inst.dwPlatform,
                                  inst.dwOpenAppId, inst.dwProductId, inst.dwSSOBid};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(At(body, {1, 1, 2, 1, 3, i + 1}).varint, instWords[i]) << "field " << i + 1;
    EXPECT_EQ(At(body, {1, 1, 2, 1, 3, 7}).bytes, std::string(inst.bufGuid.View()));
    EXPECT_EQ(At(body, {1, 1, 2, 2, 1}).varint, GetIndepAppInfo()->GetAppInfo().u64TinyId);
    EXPECT_EQ(At(body, {1, 1, 2, 2, 2}).varint, kDin);
    EXPECT_EQ(At(body, {1, 1, 2, 2, 5}).varint, 5u);
    EXPECT_EQ(At(body, {1, 1, 2, 2, 6}).varint, 4u);
    EXPECT_EQ(At(body, {1, 2, 2}).bytes, "abc");
}

// The value 7 shows that the flag is tested for being nonzero, not for being 1.
INSTANTIATE_TEST_SUITE_P(MultiVideoFlags, SharpRequestTest, ::testing::Values(0u, 1u, 7u));

struct SharpReplyCase {
    const char* name;
    const char* replyHex;
    int32_t nResult;
    std::string strBody;
};

void PrintTo(const SharpReplyCase& c, std::ostream* os) { *os << c.name; }

class SharpReplyTest : public SharpChannelTest, public ::testing::WithParamInterface<SharpReplyCase> {};

// The body of a reply reaches the sink even if its result is missing, which is then reported as
// -1. A reply that does not parse gives -1 and an empty body.
TEST_P(SharpReplyTest, ReachesTheSinkWithItsResultAndBody) {
    const SharpReplyCase& c = GetParam();
    backend.SetHandler("im_msg.device_sharp",
                       [&c](const sim::SimRequest&) { return std::optional(Hex(c.replyHex)); });
    ASSERT_EQ(Send(0), 1);
    // Send has returned by now, and the event is expected once the clock has run what is due.
    clock->Advance(0);
    const auto events = sharpSink.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].strKind, "recv");
    EXPECT_EQ(events[0].pContext, context.get());
    EXPECT_EQ(events[0].nResult, c.nResult);
    EXPECT_EQ(events[0].strBody, c.strBody);
    // The event also reports the size of the request frame, so it is compared with what the host
    // received and not with the reply.
    EXPECT_EQ(events[0].dwReqBodyLen, host.Sent().at(0).bufFrame.GetSize());
}

// In "0a020807 120178" field 1 is two bytes long and holds result 7, and field 2 is "x".
// "0a021801" has a head with field 3 but no field 1, hence -1. In the truncated case "1205"
// announces five bytes and one follows; the readable result 7 is dropped with the rest.
INSTANTIATE_TEST_SUITE_P(Replies, SharpReplyTest,
                         ::testing::Values(SharpReplyCase{"ResultZero", "0a020800 12026f6b", 0, "ok"},
                                           SharpReplyCase{"ResultSeven", "0a020807 120178", 7, "x"},
                                           SharpReplyCase{"HeadWithoutResult", "0a021801 120178", -1, "x"},
                                           SharpReplyCase{"NoHead", "120179", -1, "y"},
                                           SharpReplyCase{"TruncatedAfterTheResult", "0a020807 12057a", -1,
                                                          ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SharpChannelTest, TimeOutReachesTheSinkWithTheContext) {
    host.SetDropAnswers(true);
    ASSERT_EQ(Send(1), 1);
    clock->Advance(9999);  // the host tries the signalling commands 10 times, 1000 ms apart
    EXPECT_TRUE(sharpSink.Events().empty());
    // The tries end at 10 × 1000 = 10000 ms, so this last millisecond separates no event from
    // exactly one.
    clock->Advance(1);
    const auto events = sharpSink.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].strKind, "timeout");
    EXPECT_EQ(events[0].pContext, context.get());
}

// The return value 0 is the whole report of a refusal; the sink is expected to hear nothing about
// it.
TEST_F(SharpChannelTest, RefusedRequestIsReportedToTheCaller) {
    host.SetFailSends(true);
    EXPECT_EQ(Send(0), 0);
    EXPECT_EQ(DeviceSdkApi::SendSharpCSMsg(kDin, 0, Hex("00"), nullptr), 0);
    EXPECT_TRUE(sharpSink.Events().empty());
}

TEST_F(SharpChannelTest, SystemMessagesOfItsKeysReachTheSink) {
    CSharpDeviceNetChannel* channel = GetSharpDeviceNetChannel();
    for (uint32_t subType : {1u, 2u}) {
        const auto sinks = GetMsgCenter()->GetSysDevMsgSinks(734, subType);
        // Exactly one registration is expected per sub type, so a missing one and a doubled one
        // both fail.
        EXPECT_EQ(std::count(sinks.begin(), sinks.end(), channel), 1) << "sub type " << subType;
    }
    CRefPtr<DEVMSG::tagMsgPacket> packet(new DEVMSG::tagMsgPacket, false);
    packet->SetBody("\x01\x02", 2);
    // Calls the channel directly: the registration is checked above, and this part checks what the
    // channel passes on.
    channel->OnSysDevMsg(734, 2, packet.get());
    const auto events = sharpSink.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].strKind, "sysmsg");
    EXPECT_EQ(events[0].dwType, 734u);
    EXPECT_EQ(events[0].dwSubType, 2u);
    EXPECT_EQ(events[0].strBody, "\x01\x02");
}

}  // namespace
