/*
 * Brings the application's calls onto one thread, so that they reach the manager and the relays
 * one at a time. Off that thread a method posts itself with its arguments; the posted run passes
 * the same OnTask test and does the work. On the thread it works at once, ahead of calls still
 * queued. Transfers and incoming messages go to the manager, answers and settings to the operate
 * relay. Construction starts the thread before creating the manager; destruction detaches the
 * application, stops the thread and only then releases the objects.
 */
#include "litetransfer/lite_transfer.h"

#include "core/async_method.h"
#include "litetransfer/http/lt_http_server.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "litetransfer";
// How long the destructor waits for "LTMainThread" to run its detachment.
constexpr uint64_t kDetachWaitMs = 5000;

// Gives each record its own reference-counted session, in the order of the input. Callers do this
// after the thread switch, so a posted call carries plain records and the sessions are created on
// the task's thread.
SessionRefs WrapSessions(const LiteTransfer::SessionArray& sessions) {
    SessionRefs refs;
    refs.reserve(sessions.size());
    for (const LiteTransfer::Session& s : sessions) refs.emplace_back(new CSession(s));
    return refs;
}

}  // namespace

// The caller owns the result and ends the transfer by deleting it through the interface's virtual
// destructor.
LiteTransfer::IOperatorHandler* LiteTransfer::CreateLiteTransfer(IOperatorCallback* op,
                                                                 IListenerCallback* listener) {
    return new CLiteTransfer(op, listener);
}

CLiteTransfer::CLiteTransfer(LiteTransfer::IOperatorCallback* op, LiteTransfer::IListenerCallback* listener)
    : m_pTask(std::make_unique<CVXTaskIO>("LTMainThread", 10, 1)),
      m_pOperate(new CLiteOperateCallback(op, m_pTask.get())),
      m_pListener(new CLiteListenerCallback(listener)) {
    // The relay above was already given the task's pointer, which works because m_pTask is
    // declared before the relays and so is initialized first.
    m_pTask->Start();
    m_pMgr = CRefPtr<ITransferMgr>(CreateTransferMgr(m_pTask.get(), m_pOperate.get(), m_pListener.get()));
    // Queued before the application has the facade in hand, so OnThreadAttached comes ahead of any
    // call it posts through the facade.
    AttachThread();
}

CLiteTransfer::~CLiteTransfer() {
    const bool onTask = OnTask();
    DetachThread();
    // On the task's own thread DetachThread has already run inline, so there is nothing to wait
    // for. Elsewhere it was queued, and the wait lets calls queued earlier finish first.
    if (!onTask && !m_detachedEvent.Wait(kDetachWaitMs)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "LTMainThread did not detach within %llu ms; stopping it",
                 static_cast<unsigned long long>(kDetachWaitMs));
    }
    // Also when the detachment did not come in time: no posted call runs past this point (one in
    // flight is waited for), and the thread ends.
    DetachCalls();
    m_pTask->Stop();
    // The process's LAN server may post to this task from the network thread until it is released.
    CLTHttpServer::ReleaseTask(m_pTask.get());
    // Repeats what DetachThread does, for the case where the wait ran out and it never ran; with
    // the thread stopped, the pointers can be changed from here.
    m_pOperate->ClearApp();
    m_pListener->ClearApp();
    // The manager goes first, because it was created with the task and both relays; the task
    // outlives them all.
    m_pMgr = {};
    m_pListener = {};
    m_pOperate = {};
    if (onTask) {
        // The thread is still inside this call and will touch its task once it returns.
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "facade destroyed on its own thread; its task is left behind");
        m_pTask.release();
    }
}

template <auto Method, class... V>
void CLiteTransfer::Post(const char* name, V&&... values) {
    // The method is a template argument, so each one posts itself; `name` is only a label, which
    // lets the copying variants go by their public names.
    core::PostCall<Method>(m_pTask.get(), name, this, std::forward<V>(values)...);
}

void CLiteTransfer::AttachThread() {
    if (!OnTask()) return Post<&CLiteTransfer::AttachThread>("AttachThread");
    m_pOperate->OnThreadAttached();
}

void CLiteTransfer::DetachThread() {
    if (!OnTask()) return Post<&CLiteTransfer::DetachThread>("DetachThread");
    // The application must hear of the detachment before ClearApp drops the pointer, and the
    // signal comes last because the waiting destructor goes on to tear everything down.
    m_pOperate->OnThreadDetached();
    m_pOperate->ClearApp();
    m_pListener->ClearApp();
    DetachCalls();  // calls queued behind this one find the facade gone
    m_detachedEvent.Signal();
}

void CLiteTransfer::CancelAll(uint32_t status) {
    if (!OnTask()) return Post<&CLiteTransfer::CancelAll>("CancelAll", status);
    m_pMgr->CancelAll(status);
}

void CLiteTransfer::SendGroup(const LiteTransfer::SessionArray& sessions, uint8_t bRetry,
                              uint8_t bGroupFlag) {
    if (!OnTask()) return Post<&CLiteTransfer::SendGroup>("SendGroup", sessions, bRetry, bGroupFlag);
    m_pMgr->SendGroup(WrapSessions(sessions), bRetry, bGroupFlag);
}

void CLiteTransfer::RecvGroup(const LiteTransfer::SessionArray& sessions,
                              const LiteTransfer::LanEndpointArray& endpoints,
                              const LiteTransfer::TextArray& fileIndexes, uint8_t bResendGroup) {
    if (!OnTask()) {
        return Post<&CLiteTransfer::RecvGroup>("RecvGroup", sessions, endpoints, fileIndexes, bResendGroup);
    }
    m_pMgr->RecvGroup(WrapSessions(sessions), endpoints, fileIndexes, bResendGroup);
}

void CLiteTransfer::CancelGroup(uint32_t dwGroupID, uint64_t uSessionID, uint32_t status, uint8_t bDiscard) {
    if (!OnTask())
        return Post<&CLiteTransfer::CancelGroup>("CancelGroup", dwGroupID, uSessionID, status, bDiscard);
    m_pMgr->CancelGroup(dwGroupID, uSessionID, status, bDiscard);
}

void CLiteTransfer::PbMsgRecive(const LiteTransfer::MsgCSBody* body) {
    if (!body) return;
    // The body is copied on the caller's thread, before any posting, so a raw pointer never
    // crosses threads. A null body is dropped.
    PbMsgReciveCopy(*body);
}

void CLiteTransfer::PbMsgReciveCopy(LiteTransfer::MsgCSBody body) {
    if (!OnTask()) return Post<&CLiteTransfer::PbMsgReciveCopy>("PbMsgRecive", std::move(body));
    m_pMgr->PbMsgRecive(body);
}

void CLiteTransfer::DoGetThumbFilePathReply(uint32_t cookie, const vx::strutf8& path) {
    if (!OnTask())
        return Post<&CLiteTransfer::DoGetThumbFilePathReply>("DoGetThumbFilePathReply", cookie, path);
    m_pOperate->DoGetThumbFilePathReply(cookie, path);
}

void CLiteTransfer::DoGetSessionInfoReply(uint32_t cookie, const LiteTransfer::ProgressItemList& items) {
    if (!OnTask()) return Post<&CLiteTransfer::DoGetSessionInfoReply>("DoGetSessionInfoReply", cookie, items);
    m_pOperate->DoGetSessionInfoReply(cookie, items);
}

void CLiteTransfer::DoPbMsgReply(uint32_t cookie, const LiteTransfer::MsgSCBody* reply) {
    if (!reply) return;
    DoPbMsgReplyCopy(cookie, *reply);
}

void CLiteTransfer::DoPbMsgReplyCopy(uint32_t cookie, LiteTransfer::MsgSCBody reply) {
    if (!OnTask()) return Post<&CLiteTransfer::DoPbMsgReplyCopy>("DoPbMsgReply", cookie, std::move(reply));
    // Logged after the thread switch, so a posted reply leaves one line, not two.
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "DoPbMsgReply nCookie[%u], uMsgType[%d]", cookie,
             static_cast<int>(reply.uMsgType));
    m_pOperate->DoPbMsgReply(cookie, reply);
}

void CLiteTransfer::SetDefaultPath(const vx::strutf8& path) {
    // Posted calls keep their order, so a folder set before SendGroup from the same thread is in
    // force when that group starts.
    if (!OnTask()) return Post<&CLiteTransfer::SetDefaultPath>("SetDefaultPath", path);
    m_pOperate->SetDefaultPath(path);
}

void CLiteTransfer::SetServicePath(const vx::strutf8& service, const vx::strutf8& folder) {
    // Naming a service again replaces its folder.
    if (!OnTask()) return Post<&CLiteTransfer::SetServicePath>("SetServicePath", service, folder);
    m_pOperate->SetServicePath(service, folder);
}

void CLiteTransfer::SetThumbPath(const vx::strutf8& path) {
    if (!OnTask()) return Post<&CLiteTransfer::SetThumbPath>("SetThumbPath", path);
    m_pOperate->SetThumbPath(path);
}

void CLiteTransfer::SetTempPath(const vx::strutf8& path) {
    if (!OnTask()) return Post<&CLiteTransfer::SetTempPath>("SetTempPath", path);
    m_pOperate->SetTempPath(path);
}

void CLiteTransfer::SetThumbTempPath(const vx::strutf8& path) {
    // An empty path brings back the fallback, in which a thumbnail's temporary file lies beside
    // its final file.
    if (!OnTask()) return Post<&CLiteTransfer::SetThumbTempPath>("SetThumbTempPath", path);
    m_pOperate->SetThumbTempPath(path);
}

void CLiteTransfer::SetBufferStorage(LiteTransfer::IBufferStorage* storage) {
    // Only the pointer is posted, not the object: the application must keep the storage alive
    // until it is replaced or the facade is gone. Off the thread this returns before the switch,
    // so the old storage may still be used for a while.
    if (!OnTask()) return Post<&CLiteTransfer::SetBufferStorage>("SetBufferStorage", storage);
    m_pOperate->SetBufferStorage(storage);
}
