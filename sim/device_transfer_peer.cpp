/*
 * Bridges a device's own transfer engine to the simulated back end in both directions. The
 * engine's outgoing messages are copied onto m_task, where Send turns them into pushes or
 * file-server requests and replies under the same cookie. Messages routed to the device take the
 * same task to OnRouted, then go into the engine or to the message sink. Meanwhile the session
 * callbacks build a record per session id under m_mutex, which Sessions copies out. Sinks and
 * calls into the engine run with that mutex released, since the callbacks take it themselves.
 */
#include "sim/device_transfer_peer.h"

#include <filesystem>

#include "litetransfer/body_converter.h"
#include "litetransfer/session_ids.h"
#include "litetransfer/tasks/task_status.h"
#include "platform/base/log.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.device_transfer";

}  // namespace

DeviceTransferPeer::DeviceTransferPeer(uint64_t din, const std::string& recvFolder, DeviceService& devices,
                                       FileServerService& fileServer)
    : m_u64Din(din), m_devices(devices), m_fileServer(fileServer), m_task("SimDevice", 10, 1) {
    // The task runs before the engine exists because engine callbacks post to it. The engine in
    // turn exists before AddDevice because a routed notify ends in m_pEngine.
    m_task.Start();
    m_pEngine.reset(LiteTransfer::CreateLiteTransfer(this, this));
    m_pEngine->SetDefaultPath(recvFolder);
    m_pEngine->SetTempPath(recvFolder);
    SimDevice device;
    device.onMessage = [this](const RoutedMessage& message) {
        m_task.Post([this, message] { OnRouted(message); });
    };
    m_devices.AddDevice(din, std::move(device));
}

DeviceTransferPeer::~DeviceTransferPeer() {
    m_devices.AddDevice(m_u64Din, {});  // routed messages no longer reach this object
    // Jobs on the task use m_pEngine, so the task stops while the engine is still there.
    m_task.Stop();
    m_pEngine.reset();  // detaches the engine: no callback comes after this
}

void DeviceTransferPeer::SetMessageSink(std::function<void(const RoutedMessage&)> sink) {
    std::lock_guard lock(m_mutex);
    m_messageSink = std::move(sink);
}

void DeviceTransferPeer::SetSessionEndSink(std::function<void(const SessionEvents&, const std::string&)> sink) {
    std::lock_guard lock(m_mutex);
    m_sessionEndSink = std::move(sink);
}

uint64_t DeviceTransferPeer::SendFile(uint64_t account, const std::string& path, const std::string& serviceName,
                                      const std::string& serviceData) {
    LiteTransfer::Session session;
    // A peer in another process makes its ids from the same seconds and a counter of its own, so a
    // new id may be one of that peer's sessions this device still holds, which its engine refuses.
    // The account's own sessions (downloads from the file server too, which this device never sees)
    // count up from 0 each second: the device's ids keep the counter's top bit set to stay clear.
    do {
        // An id ending in 0x0003 becomes one ending in 0x8003. Known looks at sent and received
        // sessions alike, as they share one index.
        session.uSessionID = LiteTransfer::GenerateSessionId(0) | 0x8000;
    } while (Known(session.uSessionID));
    session.bSend = 1;
    session.header.u64DstId = account;
    session.header.u64SrcId = m_u64Din;
    session.strSrcPath = path;
    session.strServiceName = serviceName;
    session.bufServiceData.Assign(serviceData.data(), serviceData.size());
    std::error_code error;
    // On failure file_size returns the largest uintmax_t value, so the size is put back to 0. The
    // session is still handed to the engine.
    session.uSrcSize = std::filesystem::file_size(path, error);
    if (error) session.uSrcSize = 0;
    {
        // Recorded before the engine hears of the session, so its callbacks find the entry already
        // filled. The lock ends with this block because those callbacks take it too.
        std::lock_guard lock(m_mutex);
        Events(session.uSessionID).session = session;
    }
    m_pEngine->SendGroup({session}, 0, 0);
    return session.uSessionID;
}

void DeviceTransferPeer::Cancel(uint64_t sessionId) { m_pEngine->CancelGroup(0, sessionId, 32, 0); }

bool DeviceTransferPeer::Known(uint64_t sessionId) const {
    std::lock_guard lock(m_mutex);
    return m_mapIndex.count(sessionId) != 0;
}

std::vector<DeviceTransferPeer::SessionEvents> DeviceTransferPeer::Sessions() const {
    std::lock_guard lock(m_mutex);
    return m_vecSessions;
}

// Both containers go together, since m_mapIndex holds places in m_vecSessions. m_mapPaths stays,
// so a session that ends afterwards still reports its path, while its record starts again from the
// next event.
void DeviceTransferPeer::ForgetSessions() {
    std::lock_guard lock(m_mutex);
    m_vecSessions = {};
    m_mapIndex = {};
}

// Finds or creates the record of an id. The place is read before the append: with two records a
// new id maps to 2, which is where emplace_back then puts it. A later append may move the vector,
// so the reference must not be kept beyond the lock.
DeviceTransferPeer::SessionEvents& DeviceTransferPeer::Events(uint64_t sessionId) {
    const auto [it, added] = m_mapIndex.emplace(sessionId, m_vecSessions.size());
    if (!added) return m_vecSessions[it->second];
    SessionEvents& events = m_vecSessions.emplace_back();
    events.session.uSessionID = sessionId;
    return events;
}

void DeviceTransferPeer::OnGetThumbFilePath(uint32_t, const LiteTransfer::Session*) {}

// Hands the engine its own items back unchanged. They are copied because the job may run after
// this call has returned.
void DeviceTransferPeer::OnGetSessionInfo(uint32_t cookie, const LiteTransfer::ProgressItemList& items) {
    m_task.Post([this, cookie, items] { m_pEngine->DoGetSessionInfoReply(cookie, items); });
}

// The body is copied for the job, which may outlast the engine's pointer. A null body gets no
// reply.
void DeviceTransferPeer::SendPbMsg(uint32_t cookie, const LiteTransfer::MsgCSBody* body) {
    if (!body) return;
    m_task.Post([this, cookie, copy = *body] { Send(cookie, copy); });
}

// For a notify the reply reports a time-out only when the body cannot be converted; once pushed,
// it counts as delivered.
void DeviceTransferPeer::Send(uint32_t cookie, const LiteTransfer::MsgCSBody& body) {
    LiteTransfer::MsgSCBody reply;
    reply.uMsgType = body.uMsgType;
    if (body.uMsgType == LiteTransfer::kMsgTypeNotify) {
        reply.uMsgSubType = LiteTransfer::kMsgSubTypeNotify;
        LiteTransfer::pb211::MsgBody msg;
        if (LiteTransfer::MsgCSBodyToPB(body, msg)) {
            const std::string bytes = msg.SerializeAsString();
            m_devices.PushMessage(m_u64Din, LiteTransfer::kMsgSubTypeNotify,
                                  CBIBuffer(std::string_view(bytes)));
        } else {
            reply.bTimeout = 1;
        }
    } else if (body.uMsgType == LiteTransfer::kMsgTypeFileServer) {
        reply.replyKind = body.requestKind;
        // The reply starts as a time-out and is replaced only if every step works: converting the
        // request, getting an answer, parsing it and converting it back.
        reply.bTimeout = 1;
        LiteTransfer::pb346::ReqBody request;
        if (LiteTransfer::MsgCSBodyToPB(body, request)) {
            request.set_uint32_seq(cookie);
            const std::string bytes = request.SerializeAsString();
            LiteTransfer::pb346::RspBody rsp;
            LiteTransfer::MsgSCBody answered;
            std::optional<CBIBuffer> answer = m_fileServer.Answer(CBIBuffer(std::string_view(bytes)));
            if (answer && rsp.ParseFromArray(answer->GetBuffer(), static_cast<int>(answer->GetSize())) &&
                LiteTransfer::PBToMsgSCBody(rsp, answered)) {
                reply = answered;
            }
        }
    } else {
        // Other message types get no reply.
        return;
    }
    m_pEngine->DoPbMsgReply(cookie, &reply);
}

void DeviceTransferPeer::OnRouted(const RoutedMessage& message) {
    if (message.dwSubType != LiteTransfer::kMsgSubTypeNotify) {
        std::function<void(const RoutedMessage&)> sink;
        {
            // The sink is copied out so that it runs without the lock and may call this object
            // itself.
            std::lock_guard lock(m_mutex);
            sink = m_messageSink;
        }
        if (sink) sink(message);
        return;
    }
    LiteTransfer::pb211::MsgBody msg;
    LiteTransfer::MsgCSBody body;
    if (!msg.ParseFromArray(message.bufBody.GetBuffer(), static_cast<int>(message.bufBody.GetSize())) ||
        !LiteTransfer::PBToMsgCSBody(msg, body)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "device %llu drops a notify it cannot read",
                 static_cast<unsigned long long>(m_u64Din));
        return;
    }
    body.header.u64SrcId = message.u64From;  // the back end's word, not the sender's
    m_pEngine->PbMsgRecive(&body);
}

void DeviceTransferPeer::OnTaskReport(const TaskReportRecord* report) {
    // Only successes are recorded, the latest one winning. A session whose LAN task fails and
    // whose file-server task then succeeds ends with uCarrier 2.
    if (!report || report->emResult != TaskStatus_Suc_2) return;
    std::lock_guard lock(m_mutex);
    Events(report->uSessionID).uCarrier = report->uChannelType;
}

void DeviceTransferPeer::OnSessionNew(LiteTransfer::Session session, LiteTransfer::LanEndpoint endpoint,
                                      vx::strutf8 path) {
    std::lock_guard lock(m_mutex);
    // Kept apart from the record until OnSessionComplete needs it. If the id already has a record,
    // its progress and status stay and only the session and endpoint are replaced.
    m_mapPaths[session.uSessionID] = path;
    SessionEvents& events = Events(session.uSessionID);
    events.session = std::move(session);
    events.endpoint = std::move(endpoint);
}

void DeviceTransferPeer::OnSessionProgress(uint64_t uSessionID, uint64_t done, uint64_t total) {
    std::lock_guard lock(m_mutex);
    Events(uSessionID).vecProgress.emplace_back(done, total);
}

void DeviceTransferPeer::OnSessionComplete(uint64_t uSessionID, uint32_t status, uint32_t) {
    std::lock_guard lock(m_mutex);
    SessionEvents& events = Events(uSessionID);
    events.vecStatus.push_back(status);
    if (m_sessionEndSink) {
        // Sink, record and path are copied under the lock, so the job shows the session as of this
        // completion whatever happens next. An id without a stored path yields an empty one.
        m_task.Post([sink = m_sessionEndSink, events, path = m_mapPaths[uSessionID]] { sink(events, path); });
    }
}

// Thumbnail states join the completions in vecStatus but do not call the end sink.
void DeviceTransferPeer::OnSessionThumbUpdate(uint64_t uSessionID, uint32_t status, uint32_t, vx::strutf8) {
    std::lock_guard lock(m_mutex);
    Events(uSessionID).vecStatus.push_back(status);
}

}  // namespace sim
