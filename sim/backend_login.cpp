/*
 * Plays the server side of login and forced offline from account fixtures. HandleLogin checks the
 * packet and its fixed-size login block, records the request, then lets the account's fixture
 * decide between silence, refusal, a raw body and tickets. PushForceOffline sends the kick through
 * the host channel, and the acknowledgement comes back later as an ordinary request to
 * HandleForceOfflineAck. Accounts, records and the push counter share one mutex, and accounts must
 * be set before their login arrives.
 */
#include "sim/backend_login.h"

#include <string>

#include "platform/base/log.h"
#include "sim/cs_packet.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.backend_login";
constexpr uint16_t kLoginCmdWord = 0x61e;
constexpr size_t kLoginBlockSize = 68;
constexpr uint16_t kPBCmd = 6;

// The length goes out as two big-endian bytes, so an 8-byte ticket is written as 00 08 and then
// its bytes. A ticket must stay below 65536 bytes.
void PutTicket(CBIBuffer& out, const CBIBuffer& ticket) {
    PutBE(out, ticket.GetSize(), 2);
    out.Append(ticket);
}

// The login block: 16, 1, the guid, the product id, the account number, 32 zero bytes.
std::optional<LoginRequest> ReadLoginBlock(const CBIBuffer& block) {
    // The size is tested first so that the fixed offsets below stay inside the block: guid at 8 to
    // 23, product id at 24 to 27, account at 28 to 35, and zeros from 36 to 67.
    if (block.GetSize() != kLoginBlockSize || ReadBE(block.GetBuffer(), 4) != 16 ||
        ReadBE(block.GetBuffer() + 4, 4) != 1) {
        return std::nullopt;
    }
    for (size_t i = 36; i < kLoginBlockSize; ++i) {
        if (block[i] != 0) return std::nullopt;
    }
    LoginRequest request;
    request.bufGuid.Assign(block.GetBuffer() + 8, 16);
    request.dwProductId = static_cast<uint32_t>(ReadBE(block.GetBuffer() + 24, 4));
    request.u64Uin = ReadBE(block.GetBuffer() + 28, 8);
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

// Refused accounts and those without a D2 are skipped, so an empty ticket matches nothing. If
// accounts share a D2, the lowest account number wins, as the map is ordered.
std::optional<CBIBuffer> LoginService::KeyOfTicket(const CBIBuffer& d2) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [uin, account] : m_mapAccounts)
        if (account.dwResult == 0 && !account.bufD2.IsEmpty() && account.bufD2 == d2) return account.bufD2Key;
    return std::nullopt;
}

std::optional<CBIBuffer> LoginService::HandleLogin(const SimRequest& r) {
    auto packet = ParseCsRequest(r.bufBody);
    std::optional<std::vector<WireField>> fields;
    if (packet && packet->wCmd == kLoginCmdWord) fields = ParseMessage(packet->bufBody);
    const WireField* command = fields ? Find(*fields, 1, false) : nullptr;
    const WireField* block = fields ? Find(*fields, 4, true) : nullptr;
    std::optional<LoginRequest> request;
    // The command must be 0x61e both in the packet head and in field 1. A filled request therefore
    // implies a parsed packet, which the code below dereferences.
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
    // Recorded before the account is looked up, so logins of silent and unknown accounts appear in
    // Requests() too.
    m_vecRequests.push_back(*request);

    auto it = m_mapAccounts.find(request->u64Uin);
    if (it != m_mapAccounts.end() && it->second.bSilent) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "login of a silent account seq[%u]: no answer", r.dwSeqWord);
        return std::nullopt;
    }
    CBIBuffer reply;
    PutVarintField(reply, 1, kLoginCmdWord);
    // The order of the branches matters: a raw body is sent with whatever result the account has,
    // even 0 or a refusal, so it is tested before dwResult. A plain refusal carries no field 4.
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
        // With tickets of 1, 8 and 16 bytes the body is 8 + 3 + 10 + 18 = 39 bytes.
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
        // The lock covers just the counter. Were it held across InjectRecv, an acknowledgement
        // handled on the same thread would deadlock on it.
        std::lock_guard lock(m_mutex);
        seq = m_wPushSeq++;
    }
    // The command sits in the low 16 bits and the sequence in the high ones: the first push has
    // 0x80000006. The cast keeps the shift unsigned, since 0x8000 would overflow a signed int.
    host.InjectRecv(kPBCmd + (static_cast<uint32_t>(seq) << 16), kForceOfflineCommand, body);
}

std::optional<CBIBuffer> LoginService::HandleForceOfflineAck(const SimRequest& r) {
    auto fields = ParseMessage(r.bufBody);
    const WireField* a = fields ? Find(*fields, 1, false) : nullptr;
    const WireField* result = fields ? Find(*fields, 2, false) : nullptr;
    std::lock_guard lock(m_mutex);
    // Both fields must be present, though either may be 0.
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

// dwResult stays 0, so the login is accepted. Accounts made here differ only in their tiny id, so
// KeyOfTicket cannot tell them apart, but the key it returns is the same.
LoginAccount AccountWithTickets(uint64_t tinyId) {
    LoginAccount account;
    account.u64TinyId = tinyId;
    account.bufA2 = CBIBuffer{0xA2};
    account.bufD2 = CBIBuffer(8, 0xD2);
    account.bufD2Key = CBIBuffer(16, 0x6B);
    return account;
}

}  // namespace sim
