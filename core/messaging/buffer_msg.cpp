#include "core/messaging/buffer_msg.h"

CBufferMsg::CBufferMsg() = default;

CBufferMsg* GetBufferMsg() {
    static CBufferMsg* msg = new CBufferMsg;
    return msg;
}
