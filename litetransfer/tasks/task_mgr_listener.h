// What the task manager tells its listener (the transfer manager) about the sessions of its tasks.
// Called on "LTMainThread".
#pragma once

#include <cstdint>

#include "litetransfer/lite_transfer_types.h"

class CSession;

class ITaskMgrListener {
public:
    virtual void OnSessionNew(CSession* session, const LiteTransfer::LanEndpoint& endpoint,
                              const vx::strutf8& fileId) = 0;
    virtual void OnSessionStart(CSession* session) = 0;
    virtual void OnSessionProgress(CSession* session, uint64_t done, uint64_t total) = 0;
    virtual void OnSessionComplete(CSession* session, uint32_t status, int32_t failCode) = 0;
    virtual void OnSessionThumbUpdate(CSession* session, uint32_t status, int32_t failCode) = 0;

protected:
    ~ITaskMgrListener() = default;
};
