/*
 * Describes three protobuf message trees as constant tables and finds a tree's root by CS type
 * name or by system-data type and subtype. A field row holds the bag key, the field number and,
 * for a nested message, the address of that message's table; null there means the field has no
 * table of its own. Tables are declared leaf first, because a parent row takes the address of a
 * child that must already exist. The lookups return pointers to these constants, which stay valid
 * for the whole process and are not the caller's to free.
 */
#include "platform/host/cs_proto_tables.h"

namespace host {
namespace {

// clang-format off
constexpr ProtoField k0x418InternalHeadFields[] = {
    {"uint32_head_type", 1, nullptr},
};
constexpr ProtoMessage k0x418InternalHead{"InternalHead", k0x418InternalHeadFields};

// Protobuf puts the field number on the wire, not the key, so renumbering a row breaks agreement
// with the peer even though this code still compiles.
constexpr ProtoField k0x418CsHeadFields[] = {
    {"uint32_subcmd", 1, nullptr},
};
constexpr ProtoMessage k0x418CsHead{"CsHead", k0x418CsHeadFields};

// Numbers belong to this message alone, so rows can't be copied between bodies by key: "str_os" is
// 4 here and 32 in SubCmd0x2Body, and "uint32_is_wireless" is 3 here and 27 there.
constexpr ProtoField k0x418SubCmd0x1BodyFields[] = {
    {"uint32_media_type", 1, nullptr},
    {"uint32_duration", 2, nullptr},
    {"uint32_is_wireless", 3, nullptr},
    {"str_os", 4, nullptr},
    {"uint32_cpu_clock_speed", 5, nullptr},
    {"uint32_cpu_kernel_num", 6, nullptr},
    {"uint32_mem_size", 7, nullptr},
    {"uint32_webkit_mode_skip_native", 8, nullptr},
    {"str_url", 9, nullptr},
};
constexpr ProtoMessage k0x418SubCmd0x1Body{"SubCmd0x1Body", k0x418SubCmd0x1BodyFields};

// The longest table, numbered 1 to 48 without gaps. Keys are data rather than labels, so changing
// one letter, even in "uint32_sucess_num", changes which bag entry the row names. From field 16
// on, a protobuf tag takes two bytes instead of one.
constexpr ProtoField k0x418SubCmd0x2BodyFields[] = {
    {"bytes_sendback", 1, nullptr},
    {"enum_result", 2, nullptr},
    {"uint32_redirect_cnt", 3, nullptr},
    {"str_last_url", 4, nullptr},
    {"uint32_schedule_time", 5, nullptr},
    {"uint32_localdns", 6, nullptr},
    {"uint32_serverip", 7, nullptr},
    {"uint32_dns_time", 8, nullptr},
    {"uint32_tcpconn_time", 9, nullptr},
    {"uint32_first_delay", 10, nullptr},
    {"uint32_httpcode", 11, nullptr},
    {"uint32_first_frame_delay", 12, nullptr},
    {"uint32_play_duration", 13, nullptr},
    {"uint32_stuck_duration", 14, nullptr},
    {"uint32_pkg_size", 15, nullptr},
    {"uint32_stuck_cnt", 16, nullptr},
    {"uint32_first_play_delay", 17, nullptr},
    {"uint32_rest_duration", 18, nullptr},
    {"uint32_download_time", 19, nullptr},
    {"uint32_proxy_type", 20, nullptr},
    {"uint32_handshake_time", 21, nullptr},
    {"uint32_streamconn_time", 22, nullptr},
    {"uint32_dts_abnormal_cnt", 23, nullptr},
    {"uint32_frame_leap_cnt", 24, nullptr},
    {"uint32_cpu_usage", 25, nullptr},
    {"uint32_mem_usage_phy", 26, nullptr},
    {"uint32_is_wireless", 27, nullptr},
    {"str_webkit_result", 28, nullptr},
    {"str_webkit_url_md5", 29, nullptr},
    {"uint32_protocol", 30, nullptr},
    {"uint32_use_method", 31, nullptr},
    {"str_os", 32, nullptr},
    {"uint32_sucess_num", 33, nullptr},
    {"uint32_cpu_clock_speed", 34, nullptr},
    {"uint32_cpu_kernel_num", 35, nullptr},
    {"uint32_mem_size", 36, nullptr},
    {"uint32_webkit_mode_skip_native", 37, nullptr},
    {"str_url", 38, nullptr},
    {"uint32_flow_video_resolution", 39, nullptr},
    {"uint32_flow_audio_samplerate", 40, nullptr},
    {"uint32_flow_avg_audio_bitrate", 41, nullptr},
    {"uint32_flow_method", 42, nullptr},
    {"uint32_flow_frame_rate", 43, nullptr},
    {"uint32_flow_upload_frame_cnt", 44, nullptr},
    {"uint32_flow_upload_size", 45, nullptr},
    {"uint32_flow_upload_duration", 46, nullptr},
    {"uint32_flow_framebuf_size", 47, nullptr},
    {"uint32_flow_frameloss_cnt", 48, nullptr},
};
constexpr ProtoMessage k0x418SubCmd0x2Body{"SubCmd0x2Body", k0x418SubCmd0x2BodyFields};

// The three machine fields move again here: "uint32_cpu_clock_speed" is 6, against 5 in
// SubCmd0x1Body and 34 in SubCmd0x2Body.
constexpr ProtoField k0x418SubCmd0x3BodyFields[] = {
    {"bytes_sendback", 1, nullptr},
    {"str_flow_upload_url", 2, nullptr},
    {"uint32_max_upload_duration", 3, nullptr},
    {"uint32_upload_heart_interval", 4, nullptr},
    {"uint32_frame_time", 5, nullptr},
    {"uint32_cpu_clock_speed", 6, nullptr},
    {"uint32_cpu_kernel_num", 7, nullptr},
    {"uint32_mem_size", 8, nullptr},
};
constexpr ProtoMessage k0x418SubCmd0x3Body{"SubCmd0x3Body", k0x418SubCmd0x3BodyFields};

// Each subcommand body has a field of its own, numbered two above the subcommand: 0x1 is field 3,
// 0x2 is field 4 and 0x3 is field 5. The table does not tie the body present to "uint32_subcmd" in
// the CS head; whoever fills the bag has to keep them in step.
constexpr ProtoField k0x418ReqBodyFields[] = {
    {"msg_internal_head", 1, &k0x418InternalHead},
    {"msg_cs_head", 2, &k0x418CsHead},
    {"msg_subcmd_0x1_body", 3, &k0x418SubCmd0x1Body},
    {"msg_subcmd_0x2_body", 4, &k0x418SubCmd0x2Body},
    {"msg_subcmd_0x3_body", 5, &k0x418SubCmd0x3Body},
};
constexpr ProtoMessage k0x418ReqBody{"ReqBody", k0x418ReqBodyFields};

constexpr ProtoField k0x210_0x34ReqHeaderFields[] = {
    {"str_key", 1, nullptr},
    {"str_value", 2, nullptr},
};
constexpr ProtoMessage k0x210_0x34ReqHeader{"ReqHeader", k0x210_0x34ReqHeaderFields};

// Field 6 points at the key and value pair table above. The row has no flag for repetition, so a
// repeated message is written just like a single one and only the "rpt_" prefix of the key shows
// the difference.
constexpr ProtoField k0x210_0x34VideoTestFields[] = {
    {"bytes_sendback", 1, nullptr},
    {"uint32_aftercall_threshold", 2, nullptr},
    {"uint32_timeout", 3, nullptr},
    {"uint32_protocol", 4, nullptr},
    {"uint32_webkit_mode_skip_native", 5, nullptr},
    {"rpt_msg_req_header", 6, &k0x210_0x34ReqHeader},
    {"uint32_flow_method", 7, nullptr},
    {"uint32_upload_protocol", 8, nullptr},
    {"str_flow_src_url", 9, nullptr},
    {"str_flow_upload_url", 10, nullptr},
    {"uint32_max_upload_duration", 11, nullptr},
    {"uint32_framebuf_size", 12, nullptr},
    {"uint32_framebuf_interval", 13, nullptr},
    {"uint32_max_upload_len", 14, nullptr},
    {"uint32_max_download_duration", 15, nullptr},
    {"uint32_upload_heart_interval", 16, nullptr},
    {"str_url", 17, nullptr},
    {"str_host", 18, nullptr},
    {"uint32_max_duration", 19, nullptr},
    {"uint32_max_recv_len", 20, nullptr},
    {"uint32_jitterbuf_size", 21, nullptr},
    {"uint32_stuck_threshold", 22, nullptr},
    {"uint32_frame_leap_threshold", 23, nullptr},
    {"uint32_use_method", 24, nullptr},
    {"str_webkit_url", 25, nullptr},
};
constexpr ProtoMessage k0x210_0x34VideoTest{"VideoTest", k0x210_0x34VideoTestFields};

// Root of the 0x34 tree. Its message name "MsgBody" is also that of the 0x90 root, so the name
// alone does not identify a table; the constant's prefix does.
constexpr ProtoField k0x210_0x34MsgBodyFields[] = {
    {"uint32_retry_cnt", 1, nullptr},
    {"msg_videotest", 2, &k0x210_0x34VideoTest},
};
constexpr ProtoMessage k0x210_0x34MsgBody{"MsgBody", k0x210_0x34MsgBodyFields};

constexpr ProtoField k0x210_0x90MsgHeadFields[] = {
    {"uint32_cmd", 1, nullptr},
};
constexpr ProtoMessage k0x210_0x90MsgHead{"MsgHead", k0x210_0x90MsgHeadFields};

constexpr ProtoField k0x210_0x90NotifyInfoFields[] = {
    {"uint32_propertyid", 1, nullptr},
};
constexpr ProtoMessage k0x210_0x90NotifyInfo{"NotifyInfo", k0x210_0x90NotifyInfoFields};

// "uint64_din" is the one 64-bit key in these tables; the row itself records no width, which shows
// only in the key.
constexpr ProtoField k0x210_0x90DpNotifyBodyFields[] = {
    {"uint32_pid", 1, nullptr},
    {"uint64_din", 2, nullptr},
    {"rpt_msg_notify_info", 3, &k0x210_0x90NotifyInfo},
};
constexpr ProtoMessage k0x210_0x90DpNotifyBody{"DpNotifyBody", k0x210_0x90DpNotifyBodyFields};

constexpr ProtoField k0x210_0x90BodyFields[] = {
    {"msg_dp_notify_body", 1, &k0x210_0x90DpNotifyBody},
};
constexpr ProtoMessage k0x210_0x90Body{"Body", k0x210_0x90BodyFields};

// Root of the 0x90 tree, the deepest of the three: a property id is reached through msg_body (2),
// msg_dp_notify_body (1), rpt_msg_notify_info (3) and uint32_propertyid (1).
constexpr ProtoField k0x210_0x90MsgBodyFields[] = {
    {"msg_head", 1, &k0x210_0x90MsgHead},
    {"msg_body", 2, &k0x210_0x90Body},
};
constexpr ProtoMessage k0x210_0x90MsgBody{"MsgBody", k0x210_0x90MsgBodyFields};
// clang-format on

}  // namespace

// The match is exact and case-sensitive over the whole qualified name, so a bare "ReqBody" gives
// null.
const ProtoMessage* FindCSProtoMessage(std::wstring_view typeName) {
    return typeName == L"morvane.im.cs.cmd0x418.ReqBody" ? &k0x418ReqBody : nullptr;
}

// Both numbers must match: 0x210 with 0x34 or 0x90 gives a root, while 0x210 with 0x91, or 0x34
// under another type, gives null. A new subtype needs its tables above and a branch here.
const ProtoMessage* FindSysDataMessage(uint16_t type, uint32_t subtype) {
    if (type != 0x210) return nullptr;
    if (subtype == 0x34) return &k0x210_0x34MsgBody;
    return subtype == 0x90 ? &k0x210_0x90MsgBody : nullptr;
}

}  // namespace host
