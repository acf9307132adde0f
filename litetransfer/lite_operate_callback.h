// The engine's side of the application's operator callback: folders and file names, requests the
// application answers later under a cookie, message sending and reports. Runs on "LTMainThread";
// the application is never called once it has been cleared.
#pragma once

#include <cstdint>
#include <map>

#include "litetransfer/lite_transfer_api.h"
#include "litetransfer/tasks/session.h"
#include "platform/base/refcount.h"

class CVXTaskBase;

// The engine's receivers of the application's answers.
class IGetFilePathHandler : public CRefCountSafeInit0 {
public:
    virtual void OnGetThumbFilePath(CSession* session, vx::strutf8 path) = 0;
};
class IGetSessionInfoHandler : public CRefCountSafeInit0 {
public:
    virtual void OnGetSessionInfo(uint64_t key, LiteTransfer::ProgressItemList items) = 0;
};
class IPBMsgReplyHandler : public CRefCountSafeInit0 {
public:
    virtual void OnPbMsgReply(LiteTransfer::MsgCSBody request, LiteTransfer::MsgSCBody reply) = 0;
};

class CLiteOperateCallback : public CRefCountSafeInit0 {
public:
    // `task` is the thread every call must come on (null: unchecked).
    explicit CLiteOperateCallback(LiteTransfer::IOperatorCallback* app, CVXTaskBase* task = nullptr)
        : m_pTask(task), m_pApp(app) {}

    // The folder for the received file (the service's own, else the default; the thumbnail
    // folder for thumbnails), created when missing, joined to `name` as it is.
    void GetRecvFilePath(const CSession& session, const vx::strutf8& name, bool thumbnail, vx::strutf8& out);
    // The temporary name inside the temporary folder (the final file's folder when none is set):
    // stem + "." + upper-hex MD5 of the part + suffix; thumbnails start with "!". Empty when the
    // two cannot be joined.
    void GetTempFilePath(const CSession& session, const vx::strutf8& stem, const vx::strutf8& suffix,
                         bool thumbnail, vx::strutf8& out);
    void GetThumbFilePath(CSession* session, IGetFilePathHandler* handler);
    void GetSessionInfo(uint64_t key, const LiteTransfer::ProgressItemList& items, IGetSessionInfoHandler* handler);
    bool AccessBufferStorage(const CSession& session, uint8_t** buffer, uint32_t size);
    // `handler` may be null when no answer is wanted.
    void SendPbMsg(const LiteTransfer::MsgCSBody& body, IPBMsgReplyHandler* handler);
    void OnTaskReport(const TaskReportRecord& report);
    void OnFileControl(uint32_t dwGroupID, uint64_t uSessionID, uint32_t op);
    void OnThreadAttached();
    void OnThreadDetached();

    void GetDefaultPath(vx::strutf8& out) const { out = m_strDefaultPath; }
    void GetThumbPath(vx::strutf8& out) const { out = m_strThumbPath; }
    void SetDefaultPath(const vx::strutf8& path) { m_strDefaultPath = path; }
    void SetServicePath(const vx::strutf8& service, const vx::strutf8& folder) {
        m_mapServicePath[service] = folder;
    }
    void SetThumbPath(const vx::strutf8& path) { m_strThumbPath = path; }
    void SetTempPath(const vx::strutf8& path) { m_strTempPath = path; }
    void SetThumbTempPath(const vx::strutf8& path) { m_strThumbTempPath = path; }
    void SetBufferStorage(LiteTransfer::IBufferStorage* storage) { m_pBufferStorage = storage; }

    // The facade's answers: each takes and removes the pending entry of the cookie; an unknown
    // cookie is dropped.
    void DoGetThumbFilePathReply(uint32_t cookie, const vx::strutf8& path);
    void DoGetSessionInfoReply(uint32_t cookie, const LiteTransfer::ProgressItemList& items);
    void DoPbMsgReply(uint32_t cookie, const LiteTransfer::MsgSCBody& reply);

    // After this no call reaches the application.
    void ClearApp() {
        m_pApp = nullptr;
        m_pBufferStorage = nullptr;
    }

private:
    struct ThumbRequest {
        CRefPtr<IGetFilePathHandler> handler;
        CRefPtr<CSession> session;
    };
    struct SessionInfoRequest {
        CRefPtr<IGetSessionInfoHandler> handler;
        uint64_t key;
    };
    struct MsgRequest {
        CRefPtr<IPBMsgReplyHandler> handler;
        LiteTransfer::MsgCSBody body;
    };

    vx::strutf8 m_strDefaultPath;
    vx::strutf8 m_strThumbPath;
    vx::strutf8 m_strTempPath;
    vx::strutf8 m_strThumbTempPath;
    std::map<vx::strutf8, vx::strutf8> m_mapServicePath;
    LiteTransfer::IBufferStorage* m_pBufferStorage = nullptr;
    std::map<uint32_t, ThumbRequest> m_mapThumbRequests;
    std::map<uint32_t, SessionInfoRequest> m_mapSessionInfoRequests;
    std::map<uint32_t, MsgRequest> m_mapMsgRequests;
    CVXTaskBase* m_pTask;
    LiteTransfer::IOperatorCallback* m_pApp;
};
