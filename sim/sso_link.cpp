/*
 * Turns raw SSO frames into back-end requests and the answers into enciphered reply frames. For
 * each frame the session callback calls ParseSsoRequest, which uses the clear outer head to find
 * the key and then reads the deciphered inner part. The back end's answer goes through
 * BuildSsoReply under the same key and out on the same session. That path runs on the thread
 * inside Run; other threads reach it through atomics, a posted handler or the io_context's stop.
 */
#include "sim/sso_link.h"

#include <atomic>
#include <optional>

#include "platform/base/cipher.h"
#include "platform/base/log.h"
#include "sim/tcp_server.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr uint32_t kFrameMagic = 2000;
constexpr uint8_t kIdMarker = 0x15;
// The 28 bytes ahead of the first counted field: head length, sequence word and the 20 bytes the
// parser skips.
constexpr size_t kReqHeadFixed = 4 + 4 + 4 + 16;

// A cursor over received bytes that refuses to run past their end.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool Int(size_t width, uint64_t& out) {
        // Compares with what is left instead of adding to m_pos, so a huge length from the wire
        // cannot wrap the sum. m_pos never passes m_n, so the subtraction cannot wrap either.
        if (m_n - m_pos < width) return false;
        out = ReadBE(m_p + m_pos, width);
        m_pos += width;
        return true;
    }
    bool Bytes(size_t len, CBIBuffer& out) {
        if (m_n - m_pos < len) return false;
        out.Assign(m_p + m_pos, len);
        m_pos += len;
        return true;
    }
    // A field whose `width`-byte length counts itself.
    bool Field(size_t width, CBIBuffer& out) {
        uint64_t len = 0;
        // A 4-byte length of 7 yields 3 bytes and a length of 4 an empty field. A length of 3 is
        // refused before `len - width` could wrap. After a failure the cursor may already stand
        // behind the length, so callers give up the whole frame.
        return Int(width, len) && len >= width && Bytes(len - width, out);
    }
    bool Skip(size_t len) {
        if (m_n - m_pos < len) return false;
        m_pos += len;
        return true;
    }
    size_t Pos() const { return m_pos; }
    size_t Left() const { return m_n - m_pos; }
    const uint8_t* Here() const { return m_p + m_pos; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

// The writing side of Reader::Field with width 4: three bytes go out under length 7, an empty
// buffer under length 4.
void PutField(CBIBuffer& out, const CBIBuffer& bytes) {
    PutBE(out, bytes.GetSize() + 4, 4);
    out.Append(bytes);
}

}  // namespace

std::optional<SsoRequest> ParseSsoRequest(
    const CBIBuffer& frame, const CBIBuffer& initialKey,
    const std::function<std::optional<CBIBuffer>(const CBIBuffer&)>& keyFor) {
    Reader outer(frame.GetBuffer(), frame.GetSize());
    uint64_t magic = 0, keyType = 0, marker = 0;
    SsoRequest out;
    CBIBuffer id;
    if (!outer.Int(4, magic) || magic != kFrameMagic || !outer.Int(1, keyType) ||
        !outer.Field(4, out.bufTicket) || !outer.Int(1, marker) || marker != kIdMarker ||
        !outer.Field(4, id)) {
        return std::nullopt;
    }
    out.cKeyType = static_cast<uint8_t>(keyType);
    out.strTinyId.assign(reinterpret_cast<const char*>(id.GetBuffer()), id.GetSize());
    // Stays unset for a key type other than 1 or 2, which refuses the frame. A key that is set but
    // empty still counts as a key.
    std::optional<CBIBuffer> key;
    if (keyType == 2) key = initialKey;
    if (keyType == 1) key = keyFor(out.bufTicket);
    if (!key) return std::nullopt;
    CBIBuffer sealed, plain;
    outer.Bytes(outer.Left(), sealed);
    if (!ek_symmetry_decrypt2(sealed, &*key, plain)) return std::nullopt;

    Reader inner(plain.GetBuffer(), plain.GetSize());
    uint64_t headLen = 0, seqWord = 0;
    CBIBuffer extra, cmd, cookie, clientId, ksid, version, body;
    // The fields must be read in wire order, even those that are then dropped, because each one's
    // length locates the next. headLen counts from its own first byte to the end of `version`,
    // whose length is 2 bytes wide: with all fields empty that is 28 + 5 * 4 + 2 = 50. The body
    // must then fill the rest exactly.
    if (!inner.Int(4, headLen) || !inner.Int(4, seqWord) || !inner.Skip(4 + 16) || !inner.Field(4, extra) ||
        !inner.Field(4, cmd) || !inner.Field(4, cookie) || !inner.Field(4, clientId) ||
        !inner.Field(4, ksid) || !inner.Field(2, version) || inner.Pos() != headLen ||
        headLen < kReqHeadFixed || !inner.Field(4, body) || inner.Left() != 0) {
        return std::nullopt;
    }
    out.request.strServiceCmd.assign(reinterpret_cast<const char*>(cmd.GetBuffer()), cmd.GetSize());
    out.request.dwSeqWord = static_cast<uint32_t>(seqWord);
    out.request.bufBody = std::move(body);
    return out;
}

CBIBuffer BuildSsoReply(uint8_t keyType, const CBIBuffer& key, uint32_t seqWord,
                        const std::string& serviceCmd, const CBIBuffer& body) {
    CBIBuffer plain;
    const CBIBuffer cmd{std::string_view(serviceCmd)};
    // The head covers everything before the body field: 16 bytes up to and including the first
    // empty field, the command's field, another empty field and the compression word. A
    // 10-character command gives 38.
    PutBE(plain, 16 + 4 + (cmd.GetSize() + 4) + 4, 4);  // dwRspHeadLen
    PutBE(plain, seqWord, 4);
    PutBE(plain, 0, 4);
    PutField(plain, {});
    PutField(plain, cmd);
    PutField(plain, {});
    PutBE(plain, 0, 4);  // not compressed
    PutField(plain, body);
    CBIBuffer sealed;
    ek_symmetry_encrypt2(plain, &key, sealed);
    CBIBuffer frame;  // after the length field, which the session writes
    PutBE(frame, kFrameMagic, 4);
    frame.Append(keyType);
    frame.Append(static_cast<uint8_t>(0));
    PutField(frame, {});
    frame.Append(sealed);
    return frame;
}

struct SsoLinkServer::Impl {
    // Declared before `server`, so it is destroyed after the server that uses it.
    boost::asio::io_context io;
    std::optional<TcpServer> server;
    std::atomic<uint32_t> malformed{0};
    std::atomic<bool> cutNext{false};
};

SsoLinkServer::SsoLinkServer(IBackend& backend, const std::string& address, uint16_t port,
                             CBIBuffer initialKey, TicketKeys ticketKeys)
    : m_pImpl(std::make_unique<Impl>()) {
    ServerLimits limits;
    limits.frame.dwMaxFrame = kMaxSsoFrame;
    limits.frame.bLengthCountsItself = true;
    // Hellos come at the server's interval, at most a minute apart.
    limits.frame.dwIdleMs = 180000;
    // Impl lives on the heap, so the callback's reference to it holds for as long as this object
    // does.
    Impl& impl = *m_pImpl;
    impl.server.emplace(
        impl.io, address, port, limits,
        [&backend, &impl, initialKey = std::move(initialKey), ticketKeys = std::move(ticketKeys)](
            FramedSession& session, CBIBuffer frame) {
            // Keeps the key found while parsing, so the reply uses the very key that opened the
            // request without a second lookup. It is set whenever a type 1 frame was parsed.
            std::optional<CBIBuffer> key;
            auto parsed = ParseSsoRequest(frame, initialKey, [&](const CBIBuffer& ticket) {
                key = ticketKeys ? ticketKeys(ticket) : std::nullopt;
                return key;
            });
            // A ticket without a key ends up here too, so it counts as malformed and costs the
            // client its connection.
            if (!parsed) {
                ++impl.malformed;
                session.Close(VXLOG_WARNING,
                              "unreadable SSO frame of " + std::to_string(frame.GetSize() + 4) + " bytes");
                return;
            }
            std::optional<CBIBuffer> answer = backend.Handle(parsed->request);
            // No answer means no reply, and the connection stays open.
            if (!answer) return;
            const CBIBuffer reply =
                BuildSsoReply(parsed->cKeyType, parsed->cKeyType == 1 ? *key : initialKey,
                              parsed->request.dwSeqWord, parsed->request.strServiceCmd, *answer);
            // The exchange reads and clears the flag in one step, so one request to cut affects
            // one reply. For a 100-byte reply the cut falls at 54, counting the 4-byte length
            // field.
            if (impl.cutNext.exchange(false)) {
                session.SendCut(reply, 4 + reply.GetSize() / 2);
            } else {
                session.Send(reply);
            }
        });
}

SsoLinkServer::~SsoLinkServer() { Stop(); }

uint16_t SsoLinkServer::Port() const { return m_pImpl->server->Port(); }

void SsoLinkServer::Run() {
    m_pImpl->server->Start();
    // Blocks until Stop. A stopped io_context returns from run at once, so a Stop that comes first
    // keeps this from serving.
    m_pImpl->io.run();
}

void SsoLinkServer::Stop() { m_pImpl->io.stop(); }

void SsoLinkServer::DropConnections() {
    // Posted so that the sessions are closed on the thread that serves them; it takes effect once
    // Run is executing.
    boost::asio::post(m_pImpl->io, [impl = m_pImpl.get()] { impl->server->CloseSessions(); });
}

void SsoLinkServer::CutNextReply() { m_pImpl->cutNext = true; }

uint32_t SsoLinkServer::GetConnectionCount() const { return m_pImpl->server->AcceptedCount(); }

uint32_t SsoLinkServer::GetMalformedCount() const { return m_pImpl->malformed; }

}  // namespace sim
