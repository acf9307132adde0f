/*
 * Chooses where received and temporary files go, and pairs requests to the application with
 * answers that come later. A request draws a cookie from a process-wide counter, stores its
 * handler and context under it, and only then calls the application; the matching reply method
 * takes the entry out before running the handler. The three kinds of request have separate
 * counters and maps, so the same number may be pending in each. The maps have no lock and rely on
 * calls coming on one thread.
 */
#include "litetransfer/lite_operate_callback.h"

#include <atomic>

#include "litetransfer/lt_thread_check.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/file.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "litetransfer";

// Process-wide, so cookies stay distinct across facades; the first cookie of each kind is 2.
std::atomic<uint32_t> g_thumbCookie{1};
std::atomic<uint32_t> g_sessionInfoCookie{1};
std::atomic<uint32_t> g_msgCookie{1};

// The increment is atomic and yields the new value, so a counter at 1 gives 2, then 3, and facades
// drawing at the same moment on their own threads get different cookies.
uint32_t NextCookie(std::atomic<uint32_t>& counter) { return ++counter; }

void EnsureFolder(const vx::strutf8& folder) {
    // A failure is only logged and the caller still builds its path, so a returned path does not
    // prove that its folder exists.
    if (!folder.empty() && !LiteTransfer::EnsureDirectory(folder)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "cannot create folder %s", folder.c_str());
    }
}

std::string UpperHex(const vx::stream& bytes) {
    vx::strutf8 hex;
    LiteTransfer::ToHex(bytes, hex);
    return hex;
}

}  // namespace

void CLiteOperateCallback::GetRecvFilePath(const CSession& session, const vx::strutf8& name, bool thumbnail,
                                           vx::strutf8& out) {
    vx::strutf8 folder;
    if (thumbnail) {
        folder = m_strThumbPath;
    } else {
        auto it = m_mapServicePath.find(session.strServiceName);
        // Only a service without an entry falls back to the default folder; an entry that holds an
        // empty folder counts as found.
        folder = it != m_mapServicePath.end() ? it->second : m_strDefaultPath;
    }
    EnsureFolder(folder);
    // The name comes from the peer: a name that could lead out of the folder gives no path.
    if (!LiteTransfer::JoinReceivedPath(folder, name, out)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "refused received file name (%zu bytes)", name.size());
        // The empty result is the caller's only sign of a refusal; clearing also removes a path
        // left in `out` by an earlier call.
        out.clear();
    }
}

void CLiteOperateCallback::GetTempFilePath(const CSession& session, const vx::strutf8& stem,
                                           const vx::strutf8& suffix, bool thumbnail, vx::strutf8& out) {
    vx::strutf8 folder = thumbnail ? m_strThumbTempPath : m_strTempPath;
    // Without a temporary folder the download lands beside the file it becomes.
    if (folder.empty()) LiteTransfer::GetFileDir(thumbnail ? session.strThumbPath : session.strSrcPath, folder);
    EnsureFolder(folder);
    // The MD5 separates parts that share a stem: stem "a", bytes ab 01 and suffix ".tmp" give
    // "a.AB01.tmp", and a thumbnail with byte fe gives "!a.FE.tmp".
    const vx::strutf8 name = (thumbnail ? "!" : "") + stem + "." +
                             UpperHex(thumbnail ? session.bufThumbMD5 : session.bufSrcMD5) + suffix;
    if (!LiteTransfer::JoinReceivedPath(folder, name, out)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "no temporary path for [%s] in [%s]", name.c_str(), folder.c_str());
        out.clear();
    }
}

void CLiteOperateCallback::GetThumbFilePath(CSession* session, IGetFilePathHandler* handler) {
    CheckOnLTTask(m_pTask);
    // The request ends here without an answer: the handler is not called, so its owner cannot
    // count on a reply.
    if (!m_pApp) return;
    const uint32_t cookie = NextCookie(g_thumbCookie);
    // Stored before the call because the application may answer from inside it, and the reply must
    // then find its entry. The references keep handler and session alive until the answer.
    m_mapThumbRequests[cookie] = {CRefPtr<IGetFilePathHandler>(handler), CRefPtr<CSession>(session)};
    m_pApp->OnGetThumbFilePath(cookie, session ? &session->Record() : nullptr);
}

void CLiteOperateCallback::GetSessionInfo(uint64_t key, const LiteTransfer::ProgressItemList& items,
                                          IGetSessionInfoHandler* handler) {
    CheckOnLTTask(m_pTask);
    if (!m_pApp) return;
    const uint32_t cookie = NextCookie(g_sessionInfoCookie);
    m_mapSessionInfoRequests[cookie] = {CRefPtr<IGetSessionInfoHandler>(handler), key};
    m_pApp->OnGetSessionInfo(cookie, items);
}

bool CLiteOperateCallback::AccessBufferStorage(const CSession& session, uint8_t** buffer, uint32_t size) {
    // Without a storage, also after ClearApp, the result is false and `buffer` is left untouched.
    return m_pBufferStorage && m_pBufferStorage->AccessBuffer(session.uSessionID, buffer, size);
}

void CLiteOperateCallback::SendPbMsg(const LiteTransfer::MsgCSBody& body, IPBMsgReplyHandler* handler) {
    CheckOnLTTask(m_pTask);
    if (!m_pApp) return;
    const uint32_t cookie = NextCookie(g_msgCookie);
    // The entry has its own copy of the body, since the handler gets the request back together
    // with the reply, when the caller's body may be gone.
    m_mapMsgRequests[cookie] = {CRefPtr<IPBMsgReplyHandler>(handler), body};
    m_pApp->SendPbMsg(cookie, &body);
}

void CLiteOperateCallback::OnTaskReport(const TaskReportRecord& report) {
    if (m_pApp) m_pApp->OnTaskReport(&report);
}

void CLiteOperateCallback::OnFileControl(uint32_t dwGroupID, uint64_t uSessionID, uint32_t op) {
    if (m_pApp) m_pApp->OnFileControl(dwGroupID, uSessionID, op);
}

void CLiteOperateCallback::OnThreadAttached() {
    if (m_pApp) m_pApp->OnThreadAttached();
}

void CLiteOperateCallback::OnThreadDetached() {
    if (m_pApp) m_pApp->OnThreadDetached();
}

void CLiteOperateCallback::DoGetThumbFilePathReply(uint32_t cookie, const vx::strutf8& path) {
    CheckOnLTTask(m_pTask);
    auto it = m_mapThumbRequests.find(cookie);
    if (it == m_mapThumbRequests.end()) return;
    // Moved out and erased before the handler runs: the handler may start requests that change the
    // map, and a second answer under this cookie must find nothing. The local keeps the references
    // alive during the call.
    ThumbRequest request = std::move(it->second);
    m_mapThumbRequests.erase(it);
    if (request.handler) request.handler->OnGetThumbFilePath(request.session.get(), path);
}

void CLiteOperateCallback::DoGetSessionInfoReply(uint32_t cookie, const LiteTransfer::ProgressItemList& items) {
    CheckOnLTTask(m_pTask);
    auto it = m_mapSessionInfoRequests.find(cookie);
    if (it == m_mapSessionInfoRequests.end()) return;
    SessionInfoRequest request = std::move(it->second);
    m_mapSessionInfoRequests.erase(it);
    if (request.handler) request.handler->OnGetSessionInfo(request.key, items);
}

void CLiteOperateCallback::DoPbMsgReply(uint32_t cookie, const LiteTransfer::MsgSCBody& reply) {
    CheckOnLTTask(m_pTask);
    auto it = m_mapMsgRequests.find(cookie);
    if (it == m_mapMsgRequests.end()) return;
    MsgRequest request = std::move(it->second);
    m_mapMsgRequests.erase(it);
    if (request.handler) request.handler->OnPbMsgReply(request.body, reply);
}
