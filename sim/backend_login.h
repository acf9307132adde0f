// The back end's data-service login ("KelpSvc_device.0x61e") and its forced offline. The login
// handler reads the client's CS packet and its protobuf body (the 68-byte login block in field 4)
// from the wire layout, by hand, and answers from an account fixture: a CS reply packet whose body
// is {1: 0x61e, 3: result, 4: tiny id and the three tickets}. Forced offline is pushed through the
// fake host channel, and the client's acknowledgements are recorded. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/buffer.h"
#include "sim/backend.h"
#include "sim/fake_host_channel.h"

namespace sim {

inline constexpr const char* kLoginCommand = "KelpSvc_device.0x61e";
inline constexpr const char* kForceOfflineCommand = "im_status.stat_forceoffline";
// The result the service gives an account it does not know.
inline constexpr uint32_t kUnknownAccountResult = 100;

// How the back end answers the login of one account.
struct LoginAccount {
    uint64_t u64TinyId = 0;
    CBIBuffer bufA2;
    CBIBuffer bufD2;
    CBIBuffer bufD2Key;
    uint32_t dwResult = 0;                // non-zero: the login is refused with it, without tickets
    std::optional<CBIBuffer> bufRawBody;  // sent as field 4 instead of the tickets (a damaged body)
    bool bSilent = false;                 // the request is recorded but never answered
};

// An account that signs in as `tinyId` with tickets of the right shape and no other meaning.
LoginAccount AccountWithTickets(uint64_t tinyId);

// What the back end read from one login request.
struct LoginRequest {
    uint16_t wSeq = 0;
    uint64_t ddwDin = 0;       // of the packet head
    uint32_t dwAppType = 0;    // of the packet head
    uint32_t dwProductId = 0;  // of the login block
    CBIBuffer bufGuid;         // the block's 16 bytes
    uint64_t u64Uin = 0;
};

class LoginService {
public:
    // Registers the login and the forced-offline acknowledgement in `backend`.
    explicit LoginService(Backend& backend);

    void SetAccount(uint64_t uin, LoginAccount account);
    // Well-formed login requests in arrival order; malformed ones get no answer and are counted.
    std::vector<LoginRequest> Requests() const;
    uint32_t GetMalformedCount() const;
    // The d2Key of the account whose d2 ticket this is: the key of the client's frames once signed in.
    std::optional<CBIBuffer> KeyOfTicket(const CBIBuffer& d2) const;

    // Pushes "im_status.stat_forceoffline" {1: a, 2: 1, 3: "kicked"} through the host channel.
    void PushForceOffline(FakeHostChannel& host, uint32_t a);
    // The acknowledgements the client sent, as (field 1, field 2) in arrival order.
    std::vector<std::pair<uint32_t, uint32_t>> ForceOfflineAcks() const;

private:
    std::optional<CBIBuffer> HandleLogin(const SimRequest& request);
    std::optional<CBIBuffer> HandleForceOfflineAck(const SimRequest& request);

    mutable std::mutex m_mutex;
    std::map<uint64_t, LoginAccount> m_mapAccounts;
    std::vector<LoginRequest> m_vecRequests;
    std::vector<std::pair<uint32_t, uint32_t>> m_vecAcks;
    uint32_t m_dwMalformed = 0;
    uint16_t m_wPushSeq = 0x8000;  // far above the client's own numbers for command 6
};

}  // namespace sim
