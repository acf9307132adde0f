// What the facade asks of the transfer manager, the engine that turns send and receive requests
// into sessions and tasks. Called on "LTMainThread"; each operation answers whether it was taken.
#pragma once

#include <cstdint>
#include <vector>

#include "litetransfer/lite_transfer_api.h"
#include "litetransfer/tasks/session.h"
#include "platform/base/refcount.h"

class CLiteListenerCallback;
class CLiteOperateCallback;
class CVXTaskBase;

using SessionRefs = std::vector<CRefPtr<CSession>>;

class ITransferMgr : public CRefCountSafeInit0 {
public:
    virtual bool CancelAll(uint32_t status) = 0;
    virtual bool SendGroup(const SessionRefs& sessions, uint8_t bRetry, uint8_t bGroupFlag) = 0;
    virtual bool RecvGroup(const SessionRefs& sessions, const LiteTransfer::LanEndpointArray& endpoints,
                           const LiteTransfer::TextArray& fileIndexes, uint8_t bResendGroup) = 0;
    virtual bool CancelGroup(uint32_t dwGroupID, uint64_t uSessionID, uint32_t status, uint8_t bDiscard) = 0;
    virtual bool PbMsgRecive(const LiteTransfer::MsgCSBody& body) = 0;
};

// The manager of one facade, running on `task` and reaching the application through the relays.
ITransferMgr* CreateTransferMgr(CVXTaskBase* task, CLiteOperateCallback* op, CLiteListenerCallback* listener);
