// Vetting of the device notices pushed to the account (bind notices, print notices). Such a notice
// names its device in the body, which any peer that can reach the account may write, so the body
// alone proves nothing. Pure: any thread.
#pragma once

#include <cstdint>

#include "core/messaging/dev_msg.h"

// Whether a notice about `din` may be believed: it came by the server route (the service sent it),
// or by the peer route from `din` itself while the account lists that device (`listed`). Any other
// notice is logged under `tag`, naming it `what`, and must be dropped.
bool AcceptDeviceNotice(const DEVMSG::tagMsgHead& head, uint64_t din, bool listed, const char* tag,
                        const char* what);
