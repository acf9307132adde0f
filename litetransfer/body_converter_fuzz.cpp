// Feeds arbitrary bytes to the receiving side of the two wire schemas, the first byte choosing
// which: a transfer notify converted to the engine's record and back, or a file-server reply
// converted to its record.
#include <cstddef>
#include <cstdint>

#include "litetransfer/body_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int len = static_cast<int>(size - 1);
    if (data[0] & 1) {
        LiteTransfer::pb211::MsgBody msg;
        if (!msg.ParseFromArray(data + 1, len)) return 0;
        LiteTransfer::GetNotifySessionId(msg);
        LiteTransfer::MsgCSBody body;
        if (LiteTransfer::PBToMsgCSBody(msg, body)) {
            LiteTransfer::pb211::MsgBody again;
            LiteTransfer::MsgCSBodyToPB(body, again);
        }
    } else {
        LiteTransfer::pb346::RspBody rsp;
        if (!rsp.ParseFromArray(data + 1, len)) return 0;
        LiteTransfer::MsgSCBody body;
        LiteTransfer::PBToMsgSCBody(rsp, body);
    }
    return 0;
}
