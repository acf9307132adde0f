// The application's interfaces of the lite transfer: the handler through which it drives the
// transfer (`IOperatorHandler`, implemented by the facade, callable from any thread), and the two
// callbacks it implements, which the transfer calls on "LTMainThread" and which must not block it.
#pragma once

#include <cstdint>
#include <vector>

#include "litetransfer/lite_transfer_types.h"
#include "litetransfer/msg_body.h"
#include "litetransfer/tasks/task_status.h"

namespace LiteTransfer {

using SessionArray = std::vector<Session>;
using LanEndpointArray = std::vector<LanEndpoint>;
using TextArray = std::vector<vx::strutf8>;

// The application's buffer store for sessions whose data is not a file.
class IBufferStorage {
public:
    // The application's buffer of `size` bytes for the session's received data, in `buffer`.
    virtual bool AccessBuffer(uint64_t uSessionID, uint8_t** buffer, uint32_t size) = 0;

protected:
    ~IBufferStorage() = default;
};

class IOperatorHandler {
public:
    virtual void CancelAll(uint32_t status) = 0;
    virtual void SendGroup(const SessionArray& sessions, uint8_t bRetry, uint8_t bGroupFlag) = 0;
    virtual void RecvGroup(const SessionArray& sessions, const LanEndpointArray& endpoints,
                           const TextArray& fileIndexes, uint8_t bResendGroup) = 0;
    virtual void CancelGroup(uint32_t dwGroupID, uint64_t uSessionID, uint32_t status, uint8_t bDiscard) = 0;
    virtual void PbMsgRecive(const MsgCSBody* body) = 0;
    // Answers of the callback's requests 0 to 2, under the cookie of the request.
    virtual void DoGetThumbFilePathReply(uint32_t cookie, const vx::strutf8& path) = 0;
    virtual void DoGetSessionInfoReply(uint32_t cookie, const ProgressItemList& items) = 0;
    virtual void DoPbMsgReply(uint32_t cookie, const MsgSCBody* reply) = 0;
    virtual void SetDefaultPath(const vx::strutf8& path) = 0;
    virtual void SetServicePath(const vx::strutf8& service, const vx::strutf8& folder) = 0;
    virtual void SetThumbPath(const vx::strutf8& path) = 0;
    virtual void SetTempPath(const vx::strutf8& path) = 0;
    virtual void SetThumbTempPath(const vx::strutf8& path) = 0;
    virtual void SetBufferStorage(IBufferStorage* storage) = 0;
    virtual ~IOperatorHandler() = default;
};

class IOperatorCallback {
public:
    virtual void OnGetThumbFilePath(uint32_t cookie, const Session* session) = 0;
    virtual void OnGetSessionInfo(uint32_t cookie, const ProgressItemList& items) = 0;
    virtual void SendPbMsg(uint32_t cookie, const MsgCSBody* body) = 0;
    virtual void OnTaskReport(const TaskReportRecord* report) = 0;
    virtual void OnFileControl(uint32_t dwGroupID, uint64_t uSessionID, uint32_t op) = 0;
    virtual void OnThreadAttached() = 0;
    virtual void OnThreadDetached() = 0;
    virtual ~IOperatorCallback() = default;
};

class IListenerCallback {
public:
    virtual void OnGroupStart(uint32_t dwGroupID) = 0;
    virtual void OnGroupComplete(uint32_t dwGroupID, uint32_t status) = 0;
    virtual void OnSessionNew(Session session, LanEndpoint endpoint, vx::strutf8 path) = 0;
    virtual void OnSessionStart(uint64_t uSessionID) = 0;
    virtual void OnSessionProgress(uint64_t uSessionID, uint64_t done, uint64_t total) = 0;
    virtual void OnSessionComplete(uint64_t uSessionID, uint32_t status, uint32_t failCode) = 0;
    virtual void OnSessionThumbUpdate(uint64_t uSessionID, uint32_t status, uint32_t failCode,
                                      vx::strutf8 thumbPath) = 0;
    virtual ~IListenerCallback() = default;
};

// The facade with its own task thread "LTMainThread"; either callback may be null.
IOperatorHandler* CreateLiteTransfer(IOperatorCallback* op, IListenerCallback* listener);

}  // namespace LiteTransfer
