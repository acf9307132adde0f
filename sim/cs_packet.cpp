/*
 * Turns the bytes of one client request into a CsRequestPacket, and one reply's fields into bytes.
 * Both directions use the same start byte, end byte and version word, and in both the length field
 * counts the whole packet. No state is kept between calls.
 */
#include "sim/cs_packet.h"

#include "platform/base/log.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.cs_packet";
constexpr uint8_t kSTX = 0x02;
constexpr uint8_t kETX = 0x03;
constexpr size_t kRequestHead = 32;
constexpr size_t kReplyHead = 20;
constexpr uint16_t kVersionWord = 0x1F42;

}  // namespace

std::optional<CsRequestPacket> ParseCsRequest(const CBIBuffer& frame) {
    const uint8_t* p = frame.GetBuffer();
    const size_t len = frame.GetSize();
    // One byte beyond the head leaves room for the end byte, so the fixed offsets read below stay
    // in bounds and the body length cannot wrap. A 33-byte packet passes with an empty body.
    if (len < kRequestHead + 1) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "request of %zu bytes is shorter than a head", len);
        return std::nullopt;
    }
    if (p[0] != kSTX || p[len - 1] != kETX || ReadBE(p + 1, 2) != len || ReadBE(p + 3, 2) != kVersionWord) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "malformed request packet of %zu bytes", len);
        return std::nullopt;
    }
    CsRequestPacket packet;
    packet.wCmd = static_cast<uint16_t>(ReadBE(p + 5, 2));
    packet.wSeq = static_cast<uint16_t>(ReadBE(p + 7, 2));
    packet.ddwDin = ReadBE(p + 9, 8);
    packet.dwAppType = static_cast<uint32_t>(ReadBE(p + 20, 4));
    packet.dwProductId = static_cast<uint32_t>(ReadBE(p + 24, 4));
    packet.bufBody.Assign(p + kRequestHead, len - kRequestHead - 1);
    return packet;
}

CBIBuffer BuildCsReply(uint16_t wCmd, uint16_t wSeq, uint64_t din, const CBIBuffer& body) {
    CBIBuffer out;
    // The largest body is 65535 - 20 - 1 = 65514 bytes.
    if (body.GetSize() > 0xFFFF - kReplyHead - 1) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "reply body of %zu bytes does not fit a packet",
                 body.GetSize());
        return out;
    }
    out.Append(kSTX);
    // A 2-byte body gives 2 + 20 + 1 = 23, sent as 00 17.
    PutBE(out, body.GetSize() + kReplyHead + 1, 2);
    PutBE(out, kVersionWord, 2);
    PutBE(out, wCmd, 2);
    PutBE(out, wSeq, 2);
    PutBE(out, din, 8);
    PutBE(out, 0, 3);  // offsets 17 to 19: the client reads nothing there
    out.Append(body);
    out.Append(kETX);
    return out;
}

}  // namespace sim
