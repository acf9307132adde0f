/*
 * Queues small-file uploads and downloads and runs each on its own thread once an authorization
 * record is there. The public calls build a task through AddTask; ScheduleTask then starts tasks
 * on "Main" while slots are free, or asks for the record first. RunTask does the transfer, reports
 * it, and posts DestoryTask and another ScheduleTask, which keeps the queue moving. The queue is
 * guarded by m_lock, while the record, its timer and the fetch flag are handled on "Main" without
 * a lock.
 */
#include "core/smallfile/mini_file_trans_impl.h"

#include <string>
#include <vector>

#include "core/hub.h"
#include "core/messaging/message_field_store.h"
#include "core/session/account_folder.h"
#include "core/session/app_info.h"
#include "core/smallfile/mini_file_worker.h"
#include "core/transport/cs_processor.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace {

constexpr const char* kTag = "smartdevice";
constexpr const char* kAuthCmd = "ConfigPushSvc.RTOSReq";
constexpr uint32_t kTimerAuth = 1;
constexpr uint32_t kMaxAuthRetries = 4;
// Keeps the counter at 65534 or less, so adding it cannot carry into the tick half of the cookie.
constexpr uint32_t kCookieCounterSpan = 65535;
// The deployment's small-file servers listen on these ports under this first path segment.
constexpr int64_t kDefaultPortA = 80;
constexpr int64_t kDefaultPortB = 8080;
constexpr const char* kDefaultPathSegment = "ftn_mini";

// Swaps unconditionally, which suits a little-endian host: 0x04030201 becomes 0x01020304.
uint32_t SwapToHostOrder(uint32_t networkOrder) { return __builtin_bswap32(networkOrder); }

// The folder a file download is saved in: the one the account folder gives for its own files.
std::string ReceiveFolder() {
    bi_str_utf8 path;
    if (!EnsureAccountFolder("tmp", path)) return {};
    // Cuts the last slash and what follows it; a path without a slash gives an empty folder.
    const size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

CMiniFileTransIMPL::CMiniFileTransIMPL() : CVXTimer(0, GetMainTask()) {}

CMiniFileTransIMPL::~CMiniFileTransIMPL() { DetachCalls(); }

// The low 16 bits of the tick count form the upper half and the counter the lower: tick 0x00012345
// with counter 7 gives 0x23450007. The atomic counter tells apart tasks added within the same
// tick.
uint32_t CMiniFileTransIMPL::NextCookie() {
    const uint32_t counter = m_dwCookieCounter.fetch_add(1) % kCookieCounterSpan;
    return (GetTickCount() << 16) + counter;
}

// False means that nothing was queued, the cookie was not written and no completion callback will
// come. The task is built completely before m_lock is taken, so the lock covers only the size test
// and the push.
bool CMiniFileTransIMPL::AddTask(const uint8_t* source, uint32_t len, const std::string& fileKey,
                                 uint32_t keyFlags, uint32_t medium, uint32_t fileType, uint32_t direction,
                                 uint64_t* cookie, const tag_st_minifile_callbacks& callbacks) {
    if (!source || len == 0 || !cookie) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile: bad param!");
        return false;
    }
    auto task = std::make_unique<CMiniFileTransInfo>();
    task->dwCookie = NextCookie();
    task->dwFileType = fileType;
    task->nDirection = direction;
    task->nMedium = medium;
    task->callbacks = callbacks;
    task->dwKeyFlags = keyFlags;
    const std::string text(reinterpret_cast<const char*>(source), len);
    const bool isFile = medium == CMiniFileTransInfo::kMediumFile;
    // The source is a path for a file upload, the content for a buffer upload and a file id for a
    // download. The id goes to strFileIdA for files and strFileIdB for buffers, the same pairing
    // Report uses.
    if (direction == CMiniFileTransInfo::kUpload) {
        if (isFile) {
            task->strLocalPath = text;
        } else {
            task->bufData.Assign(source, len);
        }
    } else {
        (isFile ? task->strFileIdA : task->strFileIdB) = text;
        task->strFileKey = fileKey;
        if (isFile) task->strReceiveFolder = ReceiveFolder();
    }
    const tag_st_app_info info = GetIndepAppInfo()->GetAppInfo();
    task->u64TinyId = info.u64TinyId;
    task->dwProductId = info.dwProductId;
    // Copied now because the move into the queue empties the pointer, and a started task may be
    // deleted before this method goes on.
    const uint32_t dwCookie = task->dwCookie;
    {
        std::lock_guard lock(m_lock);
        if (m_queue.size() >= kMaxQueued) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minibuff: queue is full, can't add anymore!");
            return false;
        }
        m_queue.push_back(std::move(task));
    }
    *cookie = dwCookie;
    ScheduleTask(false);
    return true;
}

bool CMiniFileTransIMPL::MiniFileUploadFile(const std::string& path, uint32_t fileType, uint64_t* cookie,
                                            const tag_st_minifile_callbacks& callbacks, uint32_t keyFlags) {
    return AddTask(reinterpret_cast<const uint8_t*>(path.data()), static_cast<uint32_t>(path.size()), {},
                   keyFlags, CMiniFileTransInfo::kMediumFile, fileType, CMiniFileTransInfo::kUpload, cookie,
                   callbacks);
}

bool CMiniFileTransIMPL::MiniFileDownloadToFile(const std::string& fileId, uint32_t fileType,
                                                const std::string& fileKey, uint64_t* cookie,
                                                const tag_st_minifile_callbacks& callbacks) {
    return AddTask(reinterpret_cast<const uint8_t*>(fileId.data()), static_cast<uint32_t>(fileId.size()),
                   fileKey, 0, CMiniFileTransInfo::kMediumFile, fileType, CMiniFileTransInfo::kDownload,
                   cookie, callbacks);
}

bool CMiniFileTransIMPL::MiniFileUploadBuffer(const CBIBuffer& data, uint64_t* cookie,
                                              const tag_st_minifile_callbacks& callbacks) {
    return AddTask(data.GetBuffer(), static_cast<uint32_t>(data.GetSize()), {}, 0,
                   CMiniFileTransInfo::kMediumBuffer, kBufferFileType, CMiniFileTransInfo::kUpload, cookie,
                   callbacks);
}

bool CMiniFileTransIMPL::MiniFileDownloadToBuffer(const std::string& fileId, const std::string& fileKey,
                                                  uint64_t* cookie,
                                                  const tag_st_minifile_callbacks& callbacks) {
    return AddTask(reinterpret_cast<const uint8_t*>(fileId.data()), static_cast<uint32_t>(fileId.size()),
                   fileKey, 0, CMiniFileTransInfo::kMediumBuffer, kBufferFileType,
                   CMiniFileTransInfo::kDownload, cookie, callbacks);
}

size_t CMiniFileTransIMPL::GetQueueSize() const {
    std::lock_guard lock(m_lock);
    return m_queue.size();
}

// Safe to call again at any point on "Main": with no record it asks for one and leaves the queue
// alone, and OnReply calls it again once the record has arrived.
void CMiniFileTransIMPL::ScheduleTask(bool dropAuth) {
    if (!IsOnMainTask()) {
        core::PostToMain<&CMiniFileTransIMPL::ScheduleTask>("ScheduleTask", this, dropAuth);
        return;
    }
    // Set after a transfer ended with kResultAuthExpired, so that the next tasks do not start with
    // the same key.
    if (dropAuth) m_pAuthInfo.reset();
    if (!m_pAuthInfo) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "minifile: have no authkey info, need to fetch them!");
        FetchAuthKey();
        return;
    }
    // StartNextTask returns false only for an empty queue, which ends the loop before the limit is
    // reached.
    while (m_nRunning.load() < kMaxRunning && StartNextTask()) {
    }
}

bool CMiniFileTransIMPL::StartNextTask() {
    std::unique_ptr<CMiniFileTransInfo> task;
    size_t left = 0;
    {
        // The lock is released before the server is chosen and the thread started, so callers
        // adding tasks do not wait for either.
        std::lock_guard lock(m_lock);
        if (m_queue.empty()) return false;
        task = std::move(m_queue.front());
        m_queue.pop_front();
        left = m_queue.size();
    }
    // Chosen here, on "Main", so the thread never reads the record "Main" may replace.
    if (!GetTransferInfo(&task->server)) task->server = {};
    CMiniFileTransInfo* raw = task.get();
    try {
        raw->thread = std::thread(&CMiniFileTransIMPL::RunTask, this, raw);
    } catch (const std::system_error& e) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "minifile: schedule task, task is null or task start failed! err: [%d]", e.code().value());
        return true;
    }
    // Releasing after the thread has started is sound because deletion happens in DestoryTask on
    // "Main", which cannot run until this method has returned. For the same reason the increment
    // below comes before the matching decrement.
    task.release();  // its thread owns it until DestoryTask
    const int running = ++m_nRunning;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "minifile: schedule task, running[%d], queue_size[%d]!", running,
             static_cast<int>(left));
    return true;
}

void CMiniFileTransIMPL::FailQueuedTasks() {
    CheckOnMainTask("CMiniFileTransIMPL::FailQueuedTasks");
    std::deque<std::unique_ptr<CMiniFileTransInfo>> queued;
    {
        std::lock_guard lock(m_lock);
        // Swapped out so the callbacks run without m_lock: one that queues a new task would
        // otherwise lock the mutex twice. Such a task lands in the fresh queue and is not failed
        // here.
        queued.swap(m_queue);
    }
    if (!queued.empty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile: no authkey, [%d] queued tasks fail",
                 static_cast<int>(queued.size()));
    }
    for (const auto& task : queued) Report(*task, NoServerResult(*task));
}

// Leaves the server record untouched on false, which covers a missing record, an empty key and a
// record without addresses.
bool CMiniFileTransIMPL::GetTransferInfo(tag_st_minifile_server* server) const {
    if (!m_pAuthInfo || m_pAuthInfo->bufAuthKey.empty()) return false;
    const auto& settings = vx::Settings::Instance();
    const uint16_t ports[] = {static_cast<uint16_t>(settings.GetInt("smallfile.port_a", kDefaultPortA)),
                              static_cast<uint16_t>(settings.GetInt("smallfile.port_b", kDefaultPortB))};
    std::vector<std::pair<uint32_t, uint16_t>> candidates;
    // These numbers are reply fields, stored from index 0 for field 4, so field 7 is read from
    // index 3. Each address that is not zero is paired with both ports.
    for (uint32_t field : {7u, 8u, 10u, 11u}) {
        const uint32_t ip = m_pAuthInfo->dwFields4To12[field - 4];
        if (ip == 0) continue;
        for (uint16_t port : ports) candidates.emplace_back(SwapToHostOrder(ip), port);
    }
    if (candidates.empty()) return false;
    // The clock spreads the load: two addresses give four candidates, and at time 10 index 10 % 4
    // = 2 picks the second address with the first port.
    const auto& chosen = candidates[vx_time() % candidates.size()];
    server->dwIp = chosen.first;
    server->wPort = chosen.second;
    server->strAuthKey = m_pAuthInfo->bufAuthKey;
    server->strPathSegment = settings.GetString("smallfile.path_segment", kDefaultPathSegment);
    return true;
}

// Used both for tasks failed while still queued and for started ones without a server, so a caller
// sees the same code either way.
int32_t CMiniFileTransIMPL::NoServerResult(const CMiniFileTransInfo& task) {
    return task.nDirection == CMiniFileTransInfo::kUpload ? minifile::kResultUploadConnect
                                                          : minifile::kResultFailed;
}

// Runs on the transfer's thread for a started task and on "Main" for one failed in the queue, so a
// callback must cope with both.
void CMiniFileTransIMPL::Report(const CMiniFileTransInfo& task, int32_t result) {
    if (!task.callbacks.pfnComplete) return;
    const bool upload = task.nDirection == CMiniFileTransInfo::kUpload;
    const bool isFile = task.nMedium == CMiniFileTransInfo::kMediumFile;
    // The callback gets pointers into this local string and the key below, valid only until it
    // returns; it must copy what it keeps.
    std::string data;
    if (upload) {
        data = isFile ? task.strFileIdA : task.strFileIdB;
    } else if (isFile) {
        data = task.strLocalPath;
    } else {
        data = task.bufData.View();
    }
    // A download or a failed upload passes an empty key, not a null pointer.
    const std::string fileKey = upload && result == 0 ? task.strFileKey : std::string();
    task.callbacks.pfnComplete(task.dwCookie, result, reinterpret_cast<const uint8_t*>(data.data()),
                               static_cast<uint32_t>(data.size()), fileKey.c_str());
}

void CMiniFileTransIMPL::RunTask(CMiniFileTransIMPL* self, CMiniFileTransInfo* task) {
    int32_t result = 0;
    // StartNextTask empties the server record when none could be chosen, and port 0 is the sign of
    // it.
    if (task->server.wPort == 0) {
        // Every started task ends in one report, this one included.
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "minifile: GetTransferInfo failed!");
        result = NoServerResult(*task);
    } else {
        result = task->nDirection == CMiniFileTransInfo::kUpload ? minifile::RunUpload(*task)
                                                                 : minifile::RunDownload(*task);
    }
    Report(*task, result);
    // The task is gone once DestoryTask runs; only the local result is used after it is posted.
    core::PostToMain<&CMiniFileTransIMPL::DestoryTask>("DestoryTask", self, task);
    // Posted after DestoryTask, whose decrement frees the slot that this call can fill.
    core::PostToMain<&CMiniFileTransIMPL::ScheduleTask>("ScheduleTask", self,
                                                        result == minifile::kResultAuthExpired);
}

void CMiniFileTransIMPL::DestoryTask(CMiniFileTransInfo* task) {
    if (!IsOnMainTask()) {
        core::PostToMain<&CMiniFileTransIMPL::DestoryTask>("DestoryTask", this, task);
        return;
    }
    if (!task) return;
    --m_nRunning;
    // The thread posted this call itself and may still be finishing, so it is joined first;
    // destroying a joinable std::thread would end the process.
    if (task->thread.joinable()) task->thread.join();
    delete task;
}

void CMiniFileTransIMPL::FetchAuthKey() {
    CheckOnMainTask("CMiniFileTransIMPL::FetchAuthKey");
    // One request at a time: tasks queued meanwhile wait for the reply already on its way.
    if (m_bFetchingAuth) return;
    // From here until a good reply no new task starts, while running ones go on with the key
    // copied into their server record.
    m_pAuthInfo.reset();
    MessageFieldStore body;
    body.SetUInt32(1, 1);
    body.SetBytes(2, std::to_string(GetTinyId()));
    body.SetUInt32(3, 10005);
    std::string bytes;
    body.SerializeToString(&bytes, false);
    CRefPtr<tag_pt_cs_rq> request(new tag_pt_cs_rq, false);
    CBICSProcessor* processor = GetCSProcessor();
    // Without a processor the queued tasks fail just as they do after a refused send.
    if (processor &&
        processor->SendDataWithPB(request.get(), kAuthCmd, CBIBuffer(bytes.data(), bytes.size()), this)) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "CMiniFileTransInfo::FetchAuthKey] SendData success!");
        m_bFetchingAuth = 1;
    } else {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CMiniFileTransInfo::FetchAuthKey] SendData failed!");
        // Posted: a caller queueing a task on "Main" gets its cookie before the task's report.
        core::PostToMain<&CMiniFileTransIMPL::FailQueuedTasks>("FailQueuedTasks", this);
    }
}

void CMiniFileTransIMPL::OnReply(tag_pt_obj* reply, tag_pt_cs_rq*) {
    CheckOnMainTask("CMiniFileTransIMPL::OnReply");
    // Cleared before any of the exits below, since a flag left set would make each later
    // FetchAuthKey return without sending.
    m_bFetchingAuth = 0;
    auto* rs = dynamic_cast<tag_pt_cs_rs*>(reply);
    if (!rs) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CMiniFileTransInfo] FetchAuthKey onReply prs is null!");
        FailQueuedTasks();
        return;
    }
    MessageFieldStore body;
    if (!body.ParseFromArray(rs->bufBody.GetBuffer(), static_cast<uint32_t>(rs->bufBody.GetSize()))) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CMiniFileTransInfo::FetchAuthKey] reply does not parse");
        FailQueuedTasks();
        return;
    }
    // As with the other unusable replies, the waiting tasks fail at once instead of being kept for
    // a retry.
    if (const uint32_t error = body.GetUInt32(1); error != 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CMiniFileTransInfo::FetchAuthKey] error:%u", error);
        FailQueuedTasks();
        return;
    }
    // Only a usable reply gets here, so failed ones keep counting towards the limit in OnTimer.
    m_nAuthRetry = 0;
    auto auth = std::make_unique<tag_st_minifile_auth>();
    auth->dwField2 = body.GetUInt32(2);
    auth->bufField3 = body.GetBytes(3);
    // Fields 4 to 12 fill indexes 0 to 8; GetTransferInfo relies on this offset.
    for (uint32_t field = 4; field <= 12; ++field) auth->dwFields4To12[field - 4] = body.GetUInt32(field);
    auth->bufAuthKey = body.GetBytes(13);
    auth->dwLifeTime = body.GetUInt32(14);
    m_pAuthInfo = std::move(auth);
    if (m_pAuthInfo->dwLifeTime != 0) {
        // Seconds become milliseconds in 64 bits, as 5000000 s is 5000000000 ms and beyond
        // uint32_t; the result is then capped. A lifetime of 0 skips the timer, so the record is
        // not renewed by time.
        const uint64_t period = std::max<uint64_t>(uint64_t{m_pAuthInfo->dwLifeTime} * 1000, kMinRefreshMs);
        SetTimer(static_cast<uint32_t>(std::min<uint64_t>(period, UINT32_MAX)), kTimerAuth, 0);
    }
    // Starts the tasks that were waiting for the record.
    ScheduleTask(false);
}

// Unlike a bad reply, a time-out keeps the queued tasks: the timer set here leads to OnTimer,
// which asks again or gives up.
void CMiniFileTransIMPL::OnTimeOut(tag_pt_cs_rq*) {
    CheckOnMainTask("CMiniFileTransIMPL::OnTimeOut");
    m_bFetchingAuth = 0;
    SetTimer(kMinRefreshMs, kTimerAuth, 0);
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CMiniFileTransInfo::OnTimeOut]");
}

// Serves both the regular renewal and the retry after a time-out. A good reply sets the counter to
// 0, so with no further one the next three firings call FetchAuthKey and the fourth gives up.
void CMiniFileTransIMPL::OnTimer(uint32_t) {
    CheckOnMainTask("CMiniFileTransIMPL::OnTimer");
    if (++m_nAuthRetry < kMaxAuthRetries) {
        FetchAuthKey();
        return;
    }
    // Given up: no refresh until a task finds no record, and nothing waits for one meanwhile.
    KillTimer(kTimerAuth);
    FailQueuedTasks();
}

// Threads and posted calls hold this bare pointer, which stays valid because the object is not
// destroyed.
CMiniFileTransIMPL* GetMiniFileTransIMPL() {
    static CMiniFileTransIMPL* impl = new CMiniFileTransIMPL;  // lives until the process ends
    return impl;
}
