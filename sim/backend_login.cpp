#include "sim/backend_login.h"

#include <string>

#include "platform/base/log.h"
#include "sim/cs_packet.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.backend_login";
constexpr uint16_t kLoginCmdWord = 0x61e;
constexpr size_t kLoginBlockSize = 68;
constexpr uint16_t kPBCmd = 6;

// One field of a protobuf message: a varint, or length-delimited bytes.
struct WireField {
    uint32_t dwNumber = 0;
    bool bBytes = false;
    uint64_t ddwValue = 0;
    CBIBuffer bufBytes;
};

bool ReadVarint(const CBIBuffer& in, size_t& pos, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && pos < in.GetSize(); shift += 7) {
        const uint8_t byte = in[pos++];
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// Varint and length-delimited fields only: the messages of this service carry nothing else.
std::optional<std::vector<WireField>> ParseMessage(const CBIBuffer& in) {
    std::vector<WireField> fields;
    size_t pos = 0;
    while (pos < in.GetSize()) {
        uint64_t tag = 0;
        if (!ReadVarint(in, pos, tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1FFFFFFF) return std::nullopt;
        WireField field;
        field.dwNumber = static_cast<uint32_t>(tag >> 3);
        switch (tag & 7) {
            case 0:
                if (!ReadVarint(in, pos, field.ddwValue)) return std::nullopt;
                break;
            case 2: {
                uint64_t len = 0;
                if (!ReadVarint(in, pos, len) || len > in.GetSize() - pos) return std::nullopt;
                field.bBytes = true;
                field.bufBytes.Assign(in.GetBuffer() + pos, static_cast<size_t>(len));
                pos += static_cast<size_t>(len);
                break;
            }
            default:
                return std::nullopt;
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

const WireField* Find(const std::vector<WireField>& fields, uint32_t number, bool bytes) {
    for (const auto& f : fields) {
        if (f.dwNumber == number && f.bBytes == bytes) return &f;
    }
    return nullptr;
}

void PutVarint(CBIBuffer& out, uint64_t value) {
    while (value >= 0x80) {
        out.Append(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.Append(static_cast<uint8_t>(value));
}

void PutVarintField(CBIBuffer& out, uint32_t number, uint64_t value) {
    PutVarint(out, static_cast<uint64_t>(number) << 3);
    PutVarint(out, value);
}

void PutBytesField(CBIBuffer& out, uint32_t number, const CBIBuffer& bytes) {
    PutVarint(out, static_cast<uint64_t>(number) << 3 | 2);
    PutVarint(out, bytes.GetSize());
    out.Append(bytes);
}

uint64_t ReadBE(const CBIBuffer& in, size_t offset, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | in[offset + i];
    return v;
}

void PutBE(CBIBuffer& out, uint64_t v, size_t n) {
    for (size_t i = n; i-- > 0;) out.Append(static_cast<uint8_t>(v >> (8 * i)));
}

void PutTicket(CBIBuffer& out, const CBIBuffer& ticket) {
    PutBE(out, ticket.GetSize(), 2);
    out.Append(ticket);
}

// The login block: 16, 1, the guid, the product id, the account number, 32 zero bytes.
std::optional<LoginRequest> ReadLoginBlock(const CBIBuffer& block) {
    if (block.GetSize() != kLoginBlockSize || ReadBE(block, 0, 4) != 16 || ReadBE(block, 4, 4) != 1) {
        return std::nullopt;
    }
    for (size_t i = 36; i < kLoginBlockSize; ++i) {
        if (block[i] != 0) return std::nullopt;
    }
    LoginRequest request;
    request.bufGuid.Assign(block.GetBuffer() + 8, 16);
    request.dwProductId = static_cast<uint32_t>(ReadBE(block, 24, 4));
    request.u64Uin = ReadBE(block, 28, 8);
    return request;
}

}  // namespace

LoginService::LoginService(Backend& backend) {
    backend.SetHandler(kLoginCommand, [this](const SimRequest& r) { return HandleLogin(r); });
    backend.SetHandler(kForceOfflineCommand,
                       [this](const SimRequest& r) { return HandleForceOfflineAck(r); });
}

void LoginService::SetAccount(uint64_t uin, LoginAccount account) {
    std::lock_guard lock(m_mutex);
    m_mapAccounts[uin] = std::move(account);
}

std::vector<LoginRequest> LoginService::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_vecRequests;
}

uint32_t LoginService::GetMalformedCount() const {
    std::lock_guard lock(m_mutex);
    return m_dwMalformed;
}

std::optional<CBIBuffer> LoginService::HandleLogin(const SimRequest& r) {
    auto packet = ParseCsRequest(r.bufBody);
    std::optional<std::vector<WireField>> fields;
    if (packet && packet->wCmd == kLoginCmdWord) fields = ParseMessage(packet->bufBody);
    const WireField* command = fields ? Find(*fields, 1, false) : nullptr;
    const WireField* block = fields ? Find(*fields, 4, true) : nullptr;
    std::optional<LoginRequest> request;
    if (command && command->ddwValue == kLoginCmdWord && block) request = ReadLoginBlock(block->bufBytes);

    std::lock_guard lock(m_mutex);
    if (!request) {
        ++m_dwMalformed;
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "malformed login request seq[%u]: no answer", r.dwSeqWord);
        return std::nullopt;
    }
    request->wSeq = packet->wSeq;
    request->ddwDin = packet->ddwDin;
    request->dwAppType = packet->dwAppType;
    m_vecRequests.push_back(*request);

    auto it = m_mapAccounts.find(request->u64Uin);
    if (it != m_mapAccounts.end() && it->second.bSilent) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "login of a silent account seq[%u]: no answer", r.dwSeqWord);
        return std::nullopt;
    }
    CBIBuffer reply;
    PutVarintField(reply, 1, kLoginCmdWord);
    if (it == m_mapAccounts.end()) {
        PutVarintField(reply, 3, kUnknownAccountResult);
    } else if (it->second.bufRawBody) {
        PutVarintField(reply, 3, it->second.dwResult);
        PutBytesField(reply, 4, *it->second.bufRawBody);
    } else if (it->second.dwResult != 0) {
        PutVarintField(reply, 3, it->second.dwResult);
    } else {
        const LoginAccount& account = it->second;
        CBIBuffer body;
        PutBE(body, account.u64TinyId, 8);
        PutTicket(body, account.bufA2);
        PutTicket(body, account.bufD2);
        PutTicket(body, account.bufD2Key);
        PutVarintField(reply, 3, 0);
        PutBytesField(reply, 4, body);
    }
    return BuildCsReply(packet->wCmd, packet->wSeq, packet->ddwDin, reply);
}

void LoginService::PushForceOffline(FakeHostChannel& host, uint32_t a) {
    CBIBuffer body;
    PutVarintField(body, 1, a);
    PutVarintField(body, 2, 1);
    PutBytesField(body, 3, CBIBuffer(std::string_view("kicked")));
    uint16_t seq = 0;
    {
        std::lock_guard lock(m_mutex);
        seq = m_wPushSeq++;
    }
    host.InjectRecv(kPBCmd + (static_cast<uint32_t>(seq) << 16), kForceOfflineCommand, body);
}

std::optional<CBIBuffer> LoginService::HandleForceOfflineAck(const SimRequest& r) {
    auto fields = ParseMessage(r.bufBody);
    const WireField* a = fields ? Find(*fields, 1, false) : nullptr;
    const WireField* result = fields ? Find(*fields, 2, false) : nullptr;
    std::lock_guard lock(m_mutex);
    if (!a || !result) {
        ++m_dwMalformed;
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "malformed forced-offline acknowledgement seq[%u]",
                 r.dwSeqWord);
    } else {
        m_vecAcks.emplace_back(static_cast<uint32_t>(a->ddwValue), static_cast<uint32_t>(result->ddwValue));
    }
    return std::nullopt;  // an acknowledgement is not answered
}

std::vector<std::pair<uint32_t, uint32_t>> LoginService::ForceOfflineAcks() const {
    std::lock_guard lock(m_mutex);
    return m_vecAcks;
}

}  // namespace sim
