// Conversions between the engine's message records and the two wire schemas: the transfer notify
// message (MsgBody of 0x211/7) and the file server's request and reply (ReqBody, RspBody of
// 0x346). Pure functions, callable from any thread. On failure they log and return false; the
// output may then hold what was converted so far and is to be dropped.
#pragma once

#include <cstdint>

#include "litetransfer/msg_body.h"
#include "litetransfer/proto/cmd0x346.pb.h"
#include "litetransfer/proto/msgtype0x211_submsgtype0x7.pb.h"

namespace LiteTransfer {

namespace pb211 = morvane::im::s2c::msgtype0x211::submsgtype0x7;
namespace pb346 = morvane::im::cs::cmd0x346;

// A notify body of sub command 1, 2 or 3; every other body is refused.
bool MsgCSBodyToPB(const MsgCSBody& body, pb211::MsgBody& out);
// A file-server request of kind 115, 227, 1 or 2; the caller sets the sequence afterwards.
bool MsgCSBodyToPB(const MsgCSBody& body, pb346::ReqBody& out);
// A received notify; refused without a header or with a sub command other than 1, 2 or 3.
bool PBToMsgCSBody(const pb211::MsgBody& msg, MsgCSBody& out);
// A file-server reply; refused when its command is not a reply or lacks its sub-message.
bool PBToMsgSCBody(const pb346::RspBody& msg, MsgSCBody& out);
// The session of the first item of the body's own list, 0 when there is none.
uint64_t GetNotifySessionId(const pb211::MsgBody& msg);

}  // namespace LiteTransfer
