/*
 * Serves offered files and memory blocks over HTTP to peers that hold the right URL, and tells
 * registered sinks how each transfer goes. Offering a file yields an encrypted notify text and a
 * token key; a request must carry that notify and a token encrypted under the same key, and it
 * passes a chain of checks before the HTTP server sends the data. The file and connection maps are
 * used without a lock, so callbacks from the HTTP server repost themselves to the owner task
 * first. The listening port, the sink list and the change of owner have a lock each. When the
 * owner task ends, the server empties itself and the next caller of GetInstance becomes the owner.
 */
#include "litetransfer/http/lt_http_server.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "core/async_method.h"
#include "core/storage/base64.h"
#include "litetransfer/lt_thread_check.h"
#include "litetransfer/tasks/task_status.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/cipher.h"
#include "platform/base/log.h"
#include "platform/base/net.h"
#include "platform/base/random.h"
#include "platform/base/settings.h"
#include "platform/base/task.h"

namespace {

constexpr const char* kTag = "litetransfer.CLTHttpServer";
constexpr const char* kPrefix = "GET /zizizavi";
// Precedes the base64 text in the URI. It has no leading slash because GetURI cuts behind "Get /".
constexpr const char* kPathSegment = "zizizavi/";
constexpr size_t kKeyBytes = 16;
// 16 bytes of token key and 8 of session id, as AddFile lays them out.
constexpr size_t kNotifyPlainBytes = 24;
// 2 + 8 + 4 + 4 bytes, the four fields ValidatePeer reads.
constexpr size_t kTokenPlainBytes = 18;
constexpr uint64_t kProgressIntervalMs = 200;

// A start past the end is clamped to the text's size, so it finds nothing instead of forming an
// invalid iterator.
size_t FindNoCase(const std::string& text, std::string_view what, size_t from = 0) {
    auto it = std::search(text.begin() + static_cast<ptrdiff_t>(std::min(from, text.size())), text.end(),
                          what.begin(), what.end(), [](char a, char b) {
                              // tolower is undefined for negative values, which a plain char above
                              // 0x7F can be; hence the casts.
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
    return it == text.end() ? std::string::npos : static_cast<size_t>(it - text.begin());
}

// Leaves the output untouched on failure. The size limit keeps text size plus 101 within 32 bits,
// since the decoder takes its lengths as uint32_t.
bool DecodeBase64(std::string_view text, vx::stream& out) {
    if (text.size() > UINT32_MAX - 101) return false;
    vx::stream bytes(text.size() + 101);
    uint32_t capacity = static_cast<uint32_t>(bytes.GetSize());
    // The capacity goes in as the room in the buffer and comes back as the decoded length, to
    // which the buffer is then cut.
    if (Base64Decode(text.data(), static_cast<uint32_t>(text.size()), bytes.GetBuffer(), &capacity) != 0)
        return false;
    bytes.Resize(capacity);
    out = std::move(bytes);
    return true;
}

// Big-endian, at most 8 bytes: 01 02 gives 258.
uint64_t ReadBe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// Sixteen decimal digits, each drawn without bias from the CSPRNG.
vx::stream NewTokenKey() {
    vx::stream key;
    while (key.GetSize() < kKeyBytes) {
        uint8_t b = 0;
        vx::RandomBytes(&b, 1);
        // 250 is 25 times 10, so every digit comes from exactly 25 byte values. Taking 250 to 255
        // as well would favour the digits 0 to 5.
        if (b < 250) key.Append(static_cast<uint8_t>('0' + b % 10));
    }
    return key;
}

// Sixteen printable ASCII characters (0x21..0x7E), drawn without bias.
vx::stream NewUrlKey() {
    vx::stream key;
    while (key.GetSize() < kKeyBytes) {
        uint8_t b = 0;
        vx::RandomBytes(&b, 1);
        // 188 is twice 94, so each character comes from two byte values; the highest is 0x21 + 93
        // = 0x7E.
        if (b < 188) key.Append(static_cast<uint8_t>(0x21 + b % 94));
    }
    return key;
}

// Guards the instance pointer and also the change of owner in ReleaseOwnerTask and
// AdoptCallingTask.
std::mutex g_instanceLock;
CLTHttpServer* g_instance = nullptr;  // lives until the process ends

unsigned long long Ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// The URI of the request line: between "Get /" and " Http/", either in any case. 0, or the code
// of what is missing (1 "Get /", 2 " Http/").
int GetURI(const std::string& request, std::string& uri) {
    const size_t get = FindNoCase(request, "Get /");
    if (get == std::string::npos) return 1;
    const size_t http = FindNoCase(request, " Http/", get + 5);
    if (http == std::string::npos) return 2;
    // "GET /zizizavi/AB?token=CD HTTP/1.1" gives "zizizavi/AB?token=CD", which ParseNotifyURI
    // splits into "zizizavi/AB" and "CD".
    uri = request.substr(get + 5, http - get - 5);
    return 0;
}

// Splits the URI at its first "?token=" (any case) into the notify part and the token text.
bool ParseNotifyURI(const std::string& uri, std::string& notify, std::string& token) {
    const size_t query = FindNoCase(uri, "?token=");
    if (query == std::string::npos) return false;
    notify = uri.substr(0, query);
    token = uri.substr(query + 7);
    return true;
}

}  // namespace

// The instance lock is let go before AdoptCallingTask, which takes it again; std::mutex is not
// recursive, so holding it across the call would deadlock. A running owner is kept: the calling
// task is adopted only after a release.
CLTHttpServer* CLTHttpServer::GetInstance() {
    CLTHttpServer* server = nullptr;
    {
        std::lock_guard lock(g_instanceLock);
        if (!g_instance) g_instance = new CLTHttpServer(GetHttpServerInstance());
        server = g_instance;
    }
    server->AdoptCallingTask();
    return server;
}

// Copies the pointer and leaves the lock for the same reason: ReleaseOwnerTask locks it again at
// its end.
void CLTHttpServer::ReleaseTask(CVXTaskBase* task) {
    CLTHttpServer* server = nullptr;
    {
        std::lock_guard lock(g_instanceLock);
        server = g_instance;
    }
    if (server) server->ReleaseOwnerTask(task);
}

CLTHttpServer::CLTHttpServer(IHttpServer* server)
    : m_pHttpServer(server), m_pOwnerTask(CVXTaskBase::GetCurrentTask()), m_bufUrlKey(NewUrlKey()) {}

CLTHttpServer::~CLTHttpServer() {
    DetachCalls();
    StopListen();
    m_mapFiles.clear();
    m_mapConnections.clear();
    std::lock_guard lock(m_notifyLock);
    m_vecNotify.clear();
}

// Does nothing for a task that is not the owner. Listening stops first so that no new session
// arrives while the known ones are closed, and the owner pointer is cleared last, because
// callbacks still running until then post to that task.
void CLTHttpServer::ReleaseOwnerTask(CVXTaskBase* task) {
    if (!task || m_pOwnerTask.load() != task) return;
    // Each call below returns only once no callback into this server is running on the network
    // thread, so a completion caught mid-post has finished with the task before it goes.
    StopListen();
    for (const auto& [srvSessionId, info] : m_mapConnections) m_pHttpServer->CloseSession(srvSessionId);
    m_mapConnections.clear();
    m_mapFiles.clear();
    std::lock_guard lock(g_instanceLock);
    m_pOwnerTask = nullptr;
    m_bReleased = true;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "the owner task ended; the server stopped and waits for a new owner");
}

void CLTHttpServer::AdoptCallingTask() {
    std::lock_guard lock(g_instanceLock);
    if (!m_bReleased) return;
    m_bReleased = false;
    m_pOwnerTask = CVXTaskBase::GetCurrentTask();
}

// Without an owner this is true on every task, so a callback then runs where it was called instead
// of being posted to a null task.
bool CLTHttpServer::OnCurrentTask() const {
    return !m_pOwnerTask || CVXTaskBase::GetCurrentTask() == m_pOwnerTask;
}

// May be called repeatedly: a port that still listens is kept. If the remembered port has closed
// in the meantime, a free one in the range replaces it, so the port can differ from the one
// before.
bool CLTHttpServer::StartListen() {
    std::lock_guard lock(m_listenLock);
    if (m_wListenPort != 0 && m_pHttpServer->IsListening(m_wListenPort)) return true;
    const uint16_t port = m_pHttpServer->ListenInRange(kFirstPort, kLastPort);
    if (port == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "StartListen: no free port in %u..%u", kFirstPort, kLastPort);
        return false;
    }
    m_wListenPort = port;
    m_pHttpServer->SetListenNotify(port, this);
    m_pHttpServer->RegisterPrefix(port, kPrefix, this);
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "StartListen on port %u", port);
    return true;
}

void CLTHttpServer::StopListen() {
    std::lock_guard lock(m_listenLock);
    if (m_wListenPort == 0) return;
    // The notify is taken off before the port is closed, so that a deliberate close is not
    // reported to OnClose as a lost socket.
    m_pHttpServer->SetListenNotify(m_wListenPort, nullptr);
    m_pHttpServer->UnregisterPrefix(m_wListenPort, kPrefix);
    if (m_pHttpServer->IsListening(m_wListenPort)) m_pHttpServer->ClosePort(m_wListenPort);
    m_wListenPort = 0;
}

uint16_t CLTHttpServer::GetListenPort() {
    std::lock_guard lock(m_listenLock);
    return m_wListenPort;
}

// Hands back a fresh token key and the notify text that hides it together with the session id. A
// second call for the same session keeps the first reader and peer address and renews only the
// activity time and the key, so URLs from the earlier announcement no longer match in OnRequest.
// If the encryption fails, the notify comes back empty.
void CLTHttpServer::AddFile(uint64_t sessionId, CRefPtr<HCBlock> reader, vx::stream& notify,
                            vx::stream& tokenKey, uint32_t peerIp) {
    CheckOnLTTask(m_pOwnerTask);
    tokenKey = NewTokenKey();
    vx::stream plain = tokenKey;
    // Low byte first: session id 258 is appended as 02 01 and six zeros. GetTokenKey must read it
    // in the same order.
    for (int i = 0; i < 8; ++i) plain.Append(static_cast<uint8_t>(sessionId >> (8 * i)));
    if (!ek_symmetry_encrypt2(plain, &m_bufUrlKey, notify)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uSessionId[%llu] AddFile: the notify cannot be made",
                 Ull(sessionId));
        notify.Clear();
    }
    CRefPtr<LTFileInfo>& slot = m_mapFiles[sessionId];
    if (!slot) {
        slot = CRefPtr<LTFileInfo>(new LTFileInfo);
        slot->uSessionId = sessionId;
        slot->uLastProgressTime = NowMs();
        slot->pReader = std::move(reader);
        slot->dwPeerIP = peerIp;
    }
    slot->uLastActiveTime = NowMs();
    slot->bufTokenKey = tokenKey;
}

// Connections hold their own references to the file info, so they are closed and erased too;
// dropping the offer alone would leave its running transfers going.
void CLTHttpServer::RemoveFile(uint64_t sessionId) {
    CheckOnLTTask(m_pOwnerTask);
    for (auto it = m_mapConnections.begin(); it != m_mapConnections.end();) {
        if (it->second->uSessionId != sessionId) {
            ++it;
            continue;
        }
        if (it->first != 0) m_pHttpServer->CloseSession(it->first);
        it = m_mapConnections.erase(it);
    }
    m_mapFiles.erase(sessionId);
}

// Null is ignored. A sink added twice is called twice, and RemoveNotify takes out all its entries
// at once.
void CLTHttpServer::AddNotify(ILTHttpSrvNotify* notify) {
    std::lock_guard lock(m_notifyLock);
    if (notify) m_vecNotify.emplace_back(notify);
}

void CLTHttpServer::RemoveNotify(ILTHttpSrvNotify* notify) {
    std::lock_guard lock(m_notifyLock);
    std::erase_if(m_vecNotify, [notify](const CRefPtr<ILTHttpSrvNotify>& n) { return n.get() == notify; });
}

// Returns a copy so that sinks are called without the lock and may add or remove sinks from inside
// a call. The references keep each sink alive for the round, even one removed meanwhile.
std::vector<CRefPtr<ILTHttpSrvNotify>> CLTHttpServer::Sinks() {
    std::lock_guard lock(m_notifyLock);
    return m_vecNotify;
}

void CLTHttpServer::OnClose(uint16_t port) {
    if (!OnCurrentTask()) {
        core::PostCall<&CLTHttpServer::OnClose>(m_pOwnerTask, "OnClose", this, port);
        return;
    }
    // The call may have waited in the owner's queue while StartListen moved to another port; a
    // close of the old port must not clear the connections of the new one.
    if (port != GetListenPort()) return;
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "the listening socket of port %u closed", port);
    m_mapConnections.clear();
}

// The log can hold back lines for a peer; the number held back is then printed with the next line
// that is let through.
void CLTHttpServer::LogRefusal(uint64_t srvSessionId, const std::string& line) {
    const std::string peer = m_pHttpServer->GetPeerAddress(srvSessionId);
    uint64_t held = 0;
    if (!m_refusalLog.Allow(peer, held)) return;
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s(peer %s, %llu more refused since the last line)", line.c_str(),
             peer.c_str(), Ull(held));
}

// The code goes to the log only; the peer gets the body text with status 400. Codes 1 to 3 mean a
// malformed URL, 4 and 6 an unreadable notify, 7 and 8 an unreadable token, 9 to 11 peer details
// that do not fit.
void CLTHttpServer::Refuse(uint64_t srvSessionId, const char* body, int code) {
    LogRefusal(srvSessionId, "uSrvSessionId[" + std::to_string(srvSessionId) + "] refused, code " +
                                 std::to_string(code) + ": " + body + " ");
    m_pHttpServer->SendError(srvSessionId, body, 400);
}

bool CLTHttpServer::ParseNotifyURL(uint64_t srvSessionId, const std::string& request, std::string& notify,
                                   std::string& token) {
    std::string uri;
    int code = GetURI(request, uri);
    if (code == 0 && !ParseNotifyURI(uri, notify, token)) code = 3;
    if (code != 0) {
        Refuse(srvSessionId, "Request Url Error ", code);
        return false;
    }
    return true;
}

// Undoes AddFile: cuts the path segment, decodes the base64, decrypts with this server's URL key
// and splits the result into token key and session id. A notify made under another URL key does
// not yield a usable pair. The key is only recovered here; OnRequest compares it with the stored
// one.
bool CLTHttpServer::GetTokenKey(uint64_t srvSessionId, const std::string& notify, vx::stream& tokenKey,
                                uint64_t& sessionId) {
    const size_t skip = std::strlen(kPathSegment);
    vx::stream cipher;
    vx::stream plain;
    int code = 0;
    if (notify.size() < skip || !DecodeBase64(std::string_view(notify).substr(skip), cipher)) {
        code = 4;
    } else if (!ek_symmetry_decrypt2(cipher, &m_bufUrlKey, plain) || plain.GetSize() < kNotifyPlainBytes) {
        code = 6;
    }
    if (code != 0) {
        Refuse(srvSessionId, "Request Info Error ", code);
        return false;
    }
    tokenKey.Assign(plain.GetBuffer(), kKeyBytes);
    sessionId = 0;
    // The id starts at byte 16, lowest byte first, so the loop runs from byte 23 down: 02 01 and
    // six zeros become 258 again.
    for (int i = 7; i >= 0; --i) sessionId = (sessionId << 8) | plain[kKeyBytes + static_cast<size_t>(i)];
    return true;
}

bool CLTHttpServer::GetTokenBuf(uint64_t srvSessionId, const std::string& token, const vx::stream& tokenKey,
                                vx::stream& plain) {
    vx::stream cipher;
    const int code = !DecodeBase64(token, cipher)                      ? 7
                     : !ek_symmetry_decrypt2(cipher, &tokenKey, plain) ? 8
                                                                       : 0;
    if (code != 0) {
        Refuse(srvSessionId, "Request Peer Error ", code);
        return false;
    }
    return true;
}

// The address handed back is the connection's own. The one inside the token is logged and must not
// be zero, but it is not compared with the connection's.
bool CLTHttpServer::ValidatePeer(uint64_t srvSessionId, const vx::stream& plain, uint32_t& peerIp) {
    if (plain.GetSize() < kTokenPlainBytes) {
        Refuse(srvSessionId, "Request Peer incorrect ", 9);
        return false;
    }
    const uint8_t* p = plain.GetBuffer();
    const auto ver = static_cast<uint32_t>(ReadBe(p, 2));
    const uint64_t peerUin = ReadBe(p + 2, 8);
    const auto instId = static_cast<uint32_t>(ReadBe(p + 10, 4));
    const auto ipFromUrl = static_cast<uint32_t>(ReadBe(p + 14, 4));
    peerIp = vxnet_strtoip(m_pHttpServer->GetPeerAddress(srvSessionId).c_str());
    vxsyslog(
        VXLOG_INFO, kTag, __LINE__,
        "Validate Peer: dwPeerIPFormUrl[0x%X], dwPeerIPFormHttp[0x%X], Ver[%u], InstId[%u], uPeerUin[%" PRIu64
        "]",
        ipFromUrl, peerIp, ver, instId, peerUin);
    if (ver == 0 || peerUin == 0 || instId == 0 || ipFromUrl == 0) {
        Refuse(srvSessionId, "Request Peer incorrect ", 10);
        return false;
    }
    return true;
}

// A zero or negative setting gives 0, which lets an idle offer expire as soon as the clock has
// moved on by a millisecond.
uint64_t CLTHttpServer::OfferLifetimeMs() {
    const int64_t lifetime =
        vx::Settings::Instance().GetInt("litetransfer.lan_offer_lifetime_ms", kDefaultOfferLifetimeMs);
    return lifetime > 0 ? static_cast<uint64_t>(lifetime) : 0;
}

// An offer with a connection in the map never expires, however long the transfer takes. Otherwise
// the limit itself still counts as valid: with a lifetime of 1000 and last activity at 5000, the
// offer holds at 6000 and is gone at 6001.
bool CLTHttpServer::IsExpired(const LTFileInfo& info) const {
    const bool serving = std::any_of(m_mapConnections.begin(), m_mapConnections.end(),
                                     [&info](const auto& c) { return c.second.get() == &info; });
    return !serving && NowMs() - info.uLastActiveTime > OfferLifetimeMs();
}

void CLTHttpServer::OnRequest(uint64_t srvSessionId, const std::string& request) {
    if (!OnCurrentTask()) {
        core::PostCall<&CLTHttpServer::OnRequest>(m_pOwnerTask, "OnRequest", this, srvSessionId, request);
        return;
    }
    std::string notify;
    std::string token;
    vx::stream tokenKey;
    vx::stream plain;
    uint64_t sessionId = 0;
    uint32_t peerIp = 0;
    // Each check needs what the one before it produced, and each has already answered the peer
    // when it returns false, so nothing more is sent here.
    if (!ParseNotifyURL(srvSessionId, request, notify, token) ||
        !GetTokenKey(srvSessionId, notify, tokenKey, sessionId) ||
        !GetTokenBuf(srvSessionId, token, tokenKey, plain) || !ValidatePeer(srvSessionId, plain, peerIp)) {
        return;
    }
    auto found = m_mapFiles.find(sessionId);
    // Expiry is tested when a request comes in, not by a timer. The expired offer is erased and
    // then takes the same refusal as an unknown session.
    if (found != m_mapFiles.end() && IsExpired(*found->second.get())) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "uSessionId[%llu] the offer expired", Ull(sessionId));
        m_mapFiles.erase(found);
        found = m_mapFiles.end();
    }
    // Only the key of the offer's latest announcement opens it; the comparison takes the same
    // time wherever the keys differ.
    if (found == m_mapFiles.end() || found->second->bufTokenKey.GetSize() != kKeyBytes ||
        CRYPTO_memcmp(found->second->bufTokenKey.GetBuffer(), tokenKey.GetBuffer(), kKeyBytes) != 0) {
        LogRefusal(srvSessionId, "Host Refuse...uSrvSessionId[" + std::to_string(srvSessionId) + "] ");
        m_pHttpServer->SendError(srvSessionId, "Host Refuse", 400);
        return;
    }
    // Holds a reference of its own, because a sink called below may remove the offer from the map.
    CRefPtr<LTFileInfo> info = found->second;
    // An address of 0 in the offer admits a peer from any address.
    if (info->dwPeerIP != 0 && info->dwPeerIP != peerIp) {
        Refuse(srvSessionId, "Request Peer incorrect ", 11);
        return;
    }
    uint64_t rangeStart = 0;
    CHttpInfoParser::GetRange(request, rangeStart);
    HCBlock* reader = info->pReader.get();
    const vx::strutf8 path = reader ? reader->GetPath() : vx::strutf8();
    uint64_t size = 0;
    if (reader) {
        const int64_t readerSize = reader->GetSize();
        // A negative size means the reader cannot tell it, so the file is asked by its path.
        if (readerSize >= 0) {
            size = static_cast<uint64_t>(readerSize);
        } else {
            LiteTransfer::GetFileSize(path, size);
        }
    }
    const std::vector<CRefPtr<ILTHttpSrvNotify>> sinks = Sinks();
    for (const auto& sink : sinks) sink->OnRequest(sessionId, rangeStart, size);
    // Entered before SendFile so that progress and completion find the connection; taken out again
    // if sending does not start.
    m_mapConnections[srvSessionId] = info;
    info->uLastActiveTime = NowMs();
    std::unique_ptr<IVXStreamReader> copy;
    // A memory block has no file to open by path, so each request gets a reader object of its own,
    // handed over to SendFile. For files the pointer stays null and the path is used.
    if (reader && reader->IsMemory()) copy.reset(new HCBlock(*reader));
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "uSessionId[%llu], Accept_SendFile...uSrvSessionId[%llu], [%s] ",
             Ull(sessionId), Ull(srvSessionId), path.c_str());
    if (!m_pHttpServer->SendFile(srvSessionId, path, this, std::move(copy)))
        m_mapConnections.erase(srvSessionId);
}

void CLTHttpServer::OnProgress(uint64_t srvSessionId, uint64_t done, uint64_t total, uint32_t a, uint64_t b) {
    if (!OnCurrentTask()) {
        core::PostCall<&CLTHttpServer::OnProgress>(m_pOwnerTask, "OnProgress", this, srvSessionId, done,
                                                   total, a, b);
        return;
    }
    auto it = m_mapConnections.find(srvSessionId);
    if (it == m_mapConnections.end()) return;
    CRefPtr<LTFileInfo> info = it->second;
    const uint64_t now = NowMs();
    // The interval is kept per offer, not per connection, so parallel connections to one offer
    // share it. After a report at 1000, one at 1150 is dropped and one at 1200 passes. The last
    // progress of a transfer can be dropped too; sinks learn of the end through OnCompleted.
    if (now - info->uLastProgressTime < kProgressIntervalMs) return;
    info->uLastProgressTime = now;
    info->uLastActiveTime = now;
    const std::vector<CRefPtr<ILTHttpSrvNotify>> sinks = Sinks();
    for (const auto& sink : sinks) sink->OnProgress(info->uSessionId, done, total, a, b);
}

void CLTHttpServer::OnComplete(uint64_t srvSessionId, uint32_t errorCode) {
    if (!OnCurrentTask()) {
        core::PostCall<&CLTHttpServer::OnComplete>(m_pOwnerTask, "OnComplete", this, srvSessionId, errorCode);
        return;
    }
    auto it = m_mapConnections.find(srvSessionId);
    // A connection already dropped by RemoveFile, OnClose or a release of the owner ends here
    // without telling the sinks.
    if (it == m_mapConnections.end()) return;
    CRefPtr<LTFileInfo> info = it->second;
    // Erased before the sinks run, so a sink that calls RemoveFile does not close this finished
    // session again.
    m_mapConnections.erase(it);
    // The offer's lifetime starts anew at the end of a transfer, failed or not, which leaves the
    // peer time to ask again.
    info->uLastActiveTime = NowMs();
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "SessionId[%llu] NotifyCompleted final notify nErrorCode[%d] ",
             Ull(info->uSessionId), static_cast<int>(errorCode));
    const std::vector<CRefPtr<ILTHttpSrvNotify>> sinks = Sinks();
    for (const auto& sink : sinks) sink->OnCompleted(info->uSessionId, errorCode);
}
