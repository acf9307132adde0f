/*
 * Packs a text message as compact JSON into a single data point, sends it through the data point
 * filter manager, and reports the ack to the app. SendTextMsg keeps the value, type and sequence
 * in local strings that the point's buffers only borrow. The sequence travels as decimal text,
 * which OnTextDataPointAck parses back out of the acked point. The cookie is what lets a caller
 * match that event to its send.
 */
#include "core/messaging/dp_structuring_msg.h"

#include <json/json.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/hub.h"
#include "core/im_notify.h"
#include "core/messaging/data_point_filter_mgr.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.msg.DPStructuringMsg";
constexpr const char* kSeparator = "====================================";

// Advances only for callers that ask for a cookie; a send without one passes 0.
std::atomic<uint32_t> g_dwTextCookie{1};

// The pointer holds only while `text` is alive and unmodified, so finish the string before taking
// it.
uint8_t* Mutable(std::string& text) { return reinterpret_cast<uint8_t*>(text.data()); }

void OnTextDataPointAck(uint32_t result, uint64_t din, const uint8_t*, uint32_t, tag_st_data_point* points,
                        uint32_t count, uint32_t cookie) {
    uint64_t sequence = 0;
    if (count > 0 && points && points[0].bufSeq.pBuf) {
        const std::string text(reinterpret_cast<const char*>(points[0].bufSeq.pBuf), points[0].bufSeq.dwLen);
        char* end = nullptr;
        errno = 0;
        const uint64_t parsed = std::strtoull(text.c_str(), &end, 10);
        // The number must reach the end of the text: "12x", an empty text or a value past 64 bits
        // leaves the sequence 0.
        if (errno == 0 && end != text.c_str() && *end == 0) sequence = parsed;
    }
    if (IIMNotify* notify = GetAppNotify()) {
        // 64-bit values go as low half, then high half: a din of 0x100000002 becomes 2, 1.
        notify->OnDataPointEvent19({cookie, result, static_cast<uint32_t>(din),
                                    static_cast<uint32_t>(din >> 32), static_cast<uint32_t>(sequence),
                                    static_cast<uint32_t>(sequence >> 32)});
    }
}

}  // namespace

namespace DPStructuringMsg {

std::string TextMsgJson(const tag_st_text_msg_dp& message) {
    Json::Value root(Json::objectValue);
    root["msg_time"] = Json::UInt(message.dwMsgTime);
    root["appear_time"] = Json::UInt(message.dwAppearTime);
    root["title"] = message.strTitle;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;  // titles stay readable UTF-8
    return Json::writeString(builder, root);
}

bool SendTextMsg(uint64_t din, const tag_st_text_msg_dp* message, uint64_t sequence, uint32_t* cookie) {
    // A null message is sent as a default one: property 0, zero times and an empty title.
    const tag_st_text_msg_dp empty;
    const tag_st_text_msg_dp& text = message ? *message : empty;
    std::string value = TextMsgJson(text);
    std::string type = "string";
    std::string seq = std::to_string(sequence);
    tag_st_data_point point;
    point.dwPropertyId = text.dwPropertyId;
    point.bufValueData = {Mutable(value), static_cast<uint32_t>(value.size())};
    point.bufValueType = {Mutable(type), static_cast<uint32_t>(type.size())};
    point.bufSeq = {Mutable(seq), static_cast<uint32_t>(seq.size())};
    uint32_t given = 0;
    if (cookie) {
        // Stored before the send, so the caller already holds the cookie if the ack comes during
        // the call.
        given = g_dwTextCookie.fetch_add(1);
        *cookie = given;
    }
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "%s", kSeparator);
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "SendTextMsg - property_id %u", point.dwPropertyId);
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "SendTextMsg - point_val %s", value.c_str());
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "SendTextMsg - val_type %s", type.c_str());
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "SendTextMsg - seq %s", seq.c_str());
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "%s", kSeparator);
    GetDataPointFilterMgr()->mv_impl_send_cc_datapoint(din,
                                                       reinterpret_cast<const uint8_t*>(kApiSetDataPoint),
                                                       static_cast<uint32_t>(std::strlen(kApiSetDataPoint)),
                                                       &point, 1, given, &OnTextDataPointAck, 0xFFFFFFFF, 1);
    return true;
}

}  // namespace DPStructuringMsg
