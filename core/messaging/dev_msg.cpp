/*
 * Stamps a new packet with its time and random number and keeps the head's body pointer in step
 * with the packet's own buffer.
 */
#include "core/messaging/dev_msg.h"

#include "platform/base/clock.h"
#include "platform/base/random.h"

namespace DEVMSG {

uint32_t CorrectedNow() {
    const uint32_t regular = vx_regulartime();
    return regular != 0 ? regular : vx_time();
}

tagMsgPacket::tagMsgPacket() : dwRandom(vx::RandomU32()), dwSendTime(CorrectedNow()) {}

void tagMsgPacket::SetBody(const void* data, size_t len) {
    bufBody.Assign(data, len);
    // Assign may move the buffer, so pointer and length are taken afresh.
    stHead.pBody = bufBody.IsEmpty() ? nullptr : bufBody.GetBuffer();
    stHead.dwBodyLen = static_cast<uint32_t>(bufBody.GetSize());
}

}  // namespace DEVMSG
