#include "core/messaging/msg_center.h"

CMsgCenter::CMsgCenter() = default;

CMsgCenter* GetMsgCenter() {
    static CMsgCenter* center = new CMsgCenter;
    return center;
}
