// The local HTTP server that LAN devices fetch offered files from: one per process, listening on
// the first free port of 8082..9079 under the prefix "GET /zizizavi". Each offer (a file or memory
// block under the id of its sending task) gets a fresh random token key; a request is served only
// when its notify part names a live offer with that key, its token deciphers under the key, and,
// when the offer knows the device's address, it comes from there. Registries and sinks live on the
// owner task (the task current at creation); the base library's callbacks are re-posted there.
// StartListen and StopListen may run on any thread (under the listen lock), and so may AddNotify
// and RemoveNotify (under the sink lock), since a task whose thread has stopped is destroyed
// elsewhere; sinks are called on the owner task only. The server outlives its owner task: once that
// task has ended it takes back every callback it gave the base library (ReleaseTask), and the next
// GetInstance makes the calling task its owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "litetransfer/http/hc_block.h"
#include "platform/base/async_call.h"
#include "platform/base/buffer.h"
#include "platform/base/http_server.h"
#include "platform/base/log_throttle.h"
#include "platform/base/refcount.h"

class CVXTaskBase;

// Receives the downloads of offered files, on the server's owner task.
class ILTHttpSrvNotify : public CRefCountSafeInit0 {
public:
    virtual void OnRequest(uint64_t sessionId, uint64_t rangeStart, uint64_t totalSize) = 0;
    virtual void OnProgress(uint64_t sessionId, uint64_t done, uint64_t total, uint32_t a, uint64_t b) = 0;
    virtual void OnCompleted(uint64_t sessionId, uint32_t errorCode) = 0;
};

// Forwards each call to a member function of its owner, until the owner detaches it.
template <class T>
class CLTHttpSrvNotify : public ILTHttpSrvNotify {
public:
    using RequestFn = void (T::*)(uint64_t, uint64_t, uint64_t);
    using ProgressFn = void (T::*)(uint64_t, uint64_t, uint64_t, uint32_t, uint64_t);
    using CompletedFn = void (T::*)(uint64_t, uint32_t);

    CLTHttpSrvNotify(T* owner, RequestFn onRequest, ProgressFn onProgress, CompletedFn onCompleted)
        : m_pOwner(owner), FOnRequest(onRequest), FOnProgress(onProgress), FOnCompleted(onCompleted) {}

    void Detach() { m_pOwner = nullptr; }

    void OnRequest(uint64_t sessionId, uint64_t rangeStart, uint64_t totalSize) override {
        if (m_pOwner) (m_pOwner->*FOnRequest)(sessionId, rangeStart, totalSize);
    }
    void OnProgress(uint64_t sessionId, uint64_t done, uint64_t total, uint32_t a, uint64_t b) override {
        if (m_pOwner) (m_pOwner->*FOnProgress)(sessionId, done, total, a, b);
    }
    void OnCompleted(uint64_t sessionId, uint32_t errorCode) override {
        if (m_pOwner) (m_pOwner->*FOnCompleted)(sessionId, errorCode);
    }

private:
    T* m_pOwner;
    RequestFn FOnRequest;
    ProgressFn FOnProgress;
    CompletedFn FOnCompleted;
};

// One offered file.
struct LTFileInfo : public CRefCountSafeInit0 {
    uint64_t uSessionId = 0;
    uint64_t uLastProgressTime = 0;
    uint64_t uLastActiveTime = 0;  // offered or served last; the offer expires from here
    CRefPtr<HCBlock> pReader;
    vx::stream bufTokenKey;  // of the latest announcement
    uint32_t dwPeerIP = 0;   // 0: any address
};

class CLTHttpServer : public CHttpListenSocketNotify,
                      public CHttpRequestNotify,
                      public CHttpNotify,
                      public CRefCountSafe,
                      public CAsynCall {
public:
    enum : uint16_t { kFirstPort = 8082, kLastPort = 9079 };
    // An offer no device has fetched from for this long is withdrawn (setting
    // "litetransfer.lan_offer_lifetime_ms").
    static constexpr int64_t kDefaultOfferLifetimeMs = 10 * 60 * 1000;
    // The lifetime in force; an offering task ends with its offer.
    static uint64_t OfferLifetimeMs();

    // The process-wide server, created on the first call, which must come from its owner task; a
    // server whose owner task ended is taken over by the calling task.
    static CLTHttpServer* GetInstance();
    // For the process-wide server (if any) what ReleaseOwnerTask does.
    static void ReleaseTask(CVXTaskBase* task);

    explicit CLTHttpServer(IHttpServer* server);
    ~CLTHttpServer() override;

    bool StartListen();
    void StopListen();
    uint16_t GetListenPort();

    // Offers `reader` under `sessionId` and writes the notify part and token key of the new
    // announcement; a repeated offer keeps the first reader. `peerIp`: the device's address when
    // known, else 0.
    void AddFile(uint64_t sessionId, CRefPtr<HCBlock> reader, vx::stream& notify, vx::stream& tokenKey,
                 uint32_t peerIp = 0);
    // Withdraws the offer and closes every HTTP session serving it.
    void RemoveFile(uint64_t sessionId);
    void AddNotify(ILTHttpSrvNotify* notify);
    void RemoveNotify(ILTHttpSrvNotify* notify);

    // Called once `task`'s thread has ended and before the task is destroyed. When `task` owns the
    // server, the server stops listening, closes the sessions it serves and forgets its offers, so
    // that no network callback is in flight or follows (none would find the task to post to), and
    // it waits for a new owner (AdoptCallingTask). Any other task: nothing.
    void ReleaseOwnerTask(CVXTaskBase* task);
    // A server released by its owner task becomes the calling task's; otherwise nothing.
    void AdoptCallingTask();

    // The base library's callbacks; any thread.
    void OnClose(uint16_t port) override;
    void OnRequest(uint64_t srvSessionId, const std::string& request) override;
    void OnProgress(uint64_t srvSessionId, uint64_t done, uint64_t total, uint32_t a, uint64_t b) override;
    void OnComplete(uint64_t srvSessionId, uint32_t errorCode) override;

private:
    bool OnCurrentTask() const;
    // Steps of a request; each returns false after answering 400.
    bool ParseNotifyURL(uint64_t srvSessionId, const std::string& request, std::string& notify,
                        std::string& token);
    bool GetTokenKey(uint64_t srvSessionId, const std::string& notify, vx::stream& tokenKey,
                     uint64_t& sessionId);
    bool GetTokenBuf(uint64_t srvSessionId, const std::string& token, const vx::stream& tokenKey,
                     vx::stream& plain);
    bool ValidatePeer(uint64_t srvSessionId, const vx::stream& plain, uint32_t& peerIp);
    void Refuse(uint64_t srvSessionId, const char* body, int code);
    // Refusals are what a guessing peer makes: one line a second per peer address, with a count.
    void LogRefusal(uint64_t srvSessionId, const std::string& line);
    bool IsExpired(const LTFileInfo& info) const;
    std::vector<CRefPtr<ILTHttpSrvNotify>> Sinks();

    std::mutex m_listenLock;
    uint16_t m_wListenPort = 0;
    std::map<uint64_t, CRefPtr<LTFileInfo>> m_mapFiles;
    std::map<uint64_t, CRefPtr<LTFileInfo>> m_mapConnections;
    IHttpServer* m_pHttpServer;
    std::mutex m_notifyLock;
    std::vector<CRefPtr<ILTHttpSrvNotify>> m_vecNotify;
    // Read by the network callbacks; changes only while the server has none registered.
    std::atomic<CVXTaskBase*> m_pOwnerTask;
    bool m_bReleased = false;  // under the instance lock
    vx::stream m_bufUrlKey;
    vx::LogThrottle m_refusalLog;
};
