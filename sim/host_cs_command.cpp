/*
 * Decodes a link request carrying a CS request, runs the inner request through the same backend's
 * command table and encodes the outcome. Bytes pass through Unwrap, which reads them in strict
 * field order with Reader, then through an optional result-code handler, then the command's own
 * handler, and Answer builds the reply. HostCSLink is the calling side: it turns a link command
 * and raw bytes into a SimRequest for a backend.
 */
#include "sim/host_cs_command.h"

#include <cstdlib>
#include <string>

#include "platform/base/log.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.host_cs";

// A bounds-checked big-endian reader.
class Reader {
public:
    explicit Reader(const CBIBuffer& bytes) : m_p(bytes.GetBuffer()), m_left(bytes.GetSize()) {}
    // Big-endian, so the bytes 03 D9 give 3 * 256 + 217 = 985. A short input fails before anything
    // is consumed.
    bool Int(int bytes, uint64_t& out) {
        if (m_left < static_cast<size_t>(bytes)) return false;
        out = 0;
        for (int i = 0; i < bytes; ++i) out = out << 8 | m_p[i];
        Skip(bytes);
        return true;
    }
    bool Bytes(int lenBytes, std::string& out) {
        uint64_t len = 0;
        // The length is compared with what remains after its own prefix, so a claimed length can't
        // run past the buffer.
        if (!Int(lenBytes, len) || len > m_left) return false;
        out.assign(reinterpret_cast<const char*>(m_p), len);
        Skip(len);
        return true;
    }
    bool AtEnd() const { return m_left == 0; }

private:
    void Skip(size_t n) {
        m_p += n;
        m_left -= n;
    }
    const uint8_t* m_p;
    size_t m_left;
};

// The carried request, or nothing for bytes that are not one.
std::optional<SimRequest> Unwrap(const CBIBuffer& body) {
    Reader in(body);
    uint64_t cmdNo = 0, csSeq = 0, retry = 0, interval = 0, seq = 0, flag = 0, tinyId = 0;
    SimRequest inner;
    std::string bytes, skey, a2;
    if (!in.Int(2, cmdNo) || !in.Int(2, csSeq) || !in.Int(1, retry) || !in.Int(4, interval) ||
        !in.Bytes(2, inner.strServiceCmd) || !in.Int(4, seq) || !in.Bytes(4, bytes) || !in.Int(1, flag)) {
        return std::nullopt;
    }
    // The session fields are read only to step over them; each optional group follows a flag byte
    // that must be 0 or 1.
    if (flag == 1 && !in.Bytes(2, skey)) return std::nullopt;
    if (flag > 1 || !in.Int(1, flag) || flag > 1) return std::nullopt;
    if (flag == 1 && (!in.Int(8, tinyId) || !in.Bytes(4, a2))) return std::nullopt;
    if (!in.AtEnd() || cmdNo != 985) return std::nullopt;
    inner.dwSeqWord = static_cast<uint32_t>(seq);
    inner.bufBody = CBIBuffer(std::string_view(bytes));
    return inner;
}

// Layout: four bytes of result, a presence byte, then a four-byte length and the body if there is
// one. Answer(-1, nullptr) gives FF FF FF FF 00, while an empty body still gets presence 1 and
// length 0.
CBIBuffer Answer(int32_t ret, const CBIBuffer* body) {
    CBIBuffer out;
    const auto r = static_cast<uint32_t>(ret);
    for (int shift = 24; shift >= 0; shift -= 8) out.Append(static_cast<uint8_t>(r >> shift));
    out.Append(static_cast<uint8_t>(body ? 1 : 0));
    if (body) {
        const auto len = static_cast<uint32_t>(body->GetSize());
        for (int shift = 24; shift >= 0; shift -= 8) out.Append(static_cast<uint8_t>(len >> shift));
        out.Append(*body);
    }
    return out;
}

}  // namespace

void AddHostCSCommand(Backend& backend) {
    // The handler calls Handle on the backend that is running it, so Handle has to allow nested
    // calls.
    backend.SetHandler(kHostCSLinkCmd, [&backend](const SimRequest& request) -> std::optional<CBIBuffer> {
        const std::optional<SimRequest> inner = Unwrap(request.bufBody);
        if (!inner) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "unreadable command-985 request (%zu bytes)",
                     request.bufBody.GetSize());
            return Answer(-1, nullptr);
        }
        if (const std::string retCmd = inner->strServiceCmd + kHostCSRetSuffix; backend.HasHandler(retCmd)) {
            SimRequest ask = *inner;
            ask.strServiceCmd = retCmd;
            const std::optional<CBIBuffer> ret = backend.Handle(ask);
            // An answer of another size, or a zero code, lets the command itself run.
            if (ret && ret->GetSize() == 4) {
                const uint8_t* b = ret->GetBuffer();
                const auto code = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
                if (code != 0) return Answer(code, nullptr);
            }
        }
        const std::optional<CBIBuffer> reply = backend.Handle(*inner);
        if (!reply) return std::nullopt;
        return Answer(0, &*reply);
    });
}

std::function<std::optional<std::vector<uint8_t>>(const std::string&, const std::vector<uint8_t>&)> HostCSLink(
    IBackend& backend) {
    // Holds the backend by reference, so it must outlive the returned function.
    return [&backend](const std::string& linkCmd, const std::vector<uint8_t>& bytes) -> std::optional<std::vector<uint8_t>> {
        SimRequest request;
        request.strServiceCmd = linkCmd;
        const size_t dot = linkCmd.rfind('.');
        // "host.cs.985" gives 985; without a dot, npos + 1 wraps to 0 and parsing starts at the
        // beginning.
        request.dwSeqWord = static_cast<uint32_t>(std::strtoul(linkCmd.c_str() + dot + 1, nullptr, 10));
        request.bufBody = CBIBuffer(bytes);
        std::optional<CBIBuffer> answer = backend.Handle(request);
        if (!answer) return std::nullopt;
        return answer->Bytes();
    };
}

}  // namespace sim
