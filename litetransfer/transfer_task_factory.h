// How the transfer manager makes its tasks, so the concrete upload and download tasks plug in
// behind one call and tests can queue stand-ins. Called on "LTMainThread".
#pragma once

#include <cstdint>
#include <memory>

#include "litetransfer/lite_transfer_types.h"
#include "litetransfer/tasks/task.h"

// One task to make: the queue key tells channel, part and direction (kKey* bits); the other fields
// are for the kinds that need them.
struct TaskOrder {
    uint8_t key = 0;
    bool bConnected = false;             // LAN upload: the peer counts as connected from the start
    LiteTransfer::LanEndpoint endpoint;  // LAN download: where the sender offers the file
    vx::strutf8 strFileIndex;            // file-server download: the file's key at the server
};

class ITransferTaskFactory {
public:
    virtual ~ITransferTaskFactory() = default;
    // Null when no task of that kind can be made.
    virtual CRefPtr<CTask> CreateTask(CTaskMgr* mgr, CSession* session, CLiteOperateCallback* op,
                                      const TaskOrder& order) = 0;
};

// The factory of the transfer's real tasks.
std::unique_ptr<ITransferTaskFactory> CreateTransferTaskFactory();
