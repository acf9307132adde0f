// The engine's side of the application's listener: group and session events, passed on by id.
// Runs on "LTMainThread"; nothing reaches the application once it has been cleared.
#pragma once

#include "litetransfer/lite_transfer_api.h"
#include "litetransfer/tasks/session.h"
#include "platform/base/refcount.h"

// Forwards each event within the engine's own call, so a slow listener holds up the caller. A null
// pointer, given at construction or set by ClearApp, turns the events into no-ops. The pointer is
// neither owned nor locked, so it must be cleared on the thread that delivers the events, or after
// that thread has stopped.
class CLiteListenerCallback : public CRefCountSafeInit0 {
public:
    explicit CLiteListenerCallback(LiteTransfer::IListenerCallback* app) : m_pApp(app) {}

    void OnGroupStart(uint32_t dwGroupID) {
        if (m_pApp) m_pApp->OnGroupStart(dwGroupID);
    }
    void OnGroupComplete(uint32_t dwGroupID, uint32_t status) {
        if (m_pApp) m_pApp->OnGroupComplete(dwGroupID, status);
    }
    void OnSessionNew(const CSession& session, const LiteTransfer::LanEndpoint& endpoint,
                      const vx::strutf8& path) {
        // The application takes the record, endpoint and path by value, so it may keep them after
        // the call; the other session events carry just uSessionID.
        if (m_pApp) m_pApp->OnSessionNew(session.Record(), endpoint, path);
    }
    void OnSessionStart(const CSession& session) {
        if (m_pApp) m_pApp->OnSessionStart(session.uSessionID);
    }
    void OnSessionProgress(const CSession& session, uint64_t done, uint64_t total) {
        if (m_pApp) m_pApp->OnSessionProgress(session.uSessionID, done, total);
    }
    void OnSessionComplete(const CSession& session, uint32_t status, uint32_t failCode) {
        if (m_pApp) m_pApp->OnSessionComplete(session.uSessionID, status, failCode);
    }
    void OnSessionThumbUpdate(const CSession& session, uint32_t status, uint32_t failCode,
                              const vx::strutf8& thumbPath) {
        if (m_pApp) m_pApp->OnSessionThumbUpdate(session.uSessionID, status, failCode, thumbPath);
    }

    void ClearApp() { m_pApp = nullptr; }

private:
    LiteTransfer::IListenerCallback* m_pApp;
};
