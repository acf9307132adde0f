/*
 * Answers small-file authorisation requests with a reply built field by field. The constructor
 * registers Handle, which checks and records a request and then picks the reply by the configured
 * answer. The setters, the getters and Handle share their state under one mutex, so a setting
 * counts for the requests checked after it.
 */
#include "sim/backend_small_file_auth.h"

#include "platform/base/log.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.small_file_auth";
// 127.0.0.1 with its bytes in network order, read as a little-endian u32.
constexpr uint32_t kLoopbackNetworkOrder = 0x0100007F;

}  // namespace

SmallFileAuthService::SmallFileAuthService(Backend& backend, SmallFileServer& server) : m_server(server) {
    // The handler captures this, so the service must stay alive while the back end can still route
    // requests to it.
    backend.SetHandler(kSmallFileAuthCommand, [this](const SimRequest& r) { return Handle(r); });
}

void SmallFileAuthService::SetLifeTime(uint32_t seconds) {
    std::lock_guard lock(m_mutex);
    m_dwLifeTime = seconds;
}

void SmallFileAuthService::SetAnswer(Answer answer) {
    std::lock_guard lock(m_mutex);
    m_answer = answer;
}

std::vector<std::string> SmallFileAuthService::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_vecRequests;
}

uint32_t SmallFileAuthService::GetMalformedCount() const {
    std::lock_guard lock(m_mutex);
    return m_dwMalformed;
}

std::optional<CBIBuffer> SmallFileAuthService::Handle(const SimRequest& request) {
    auto fields = ParseMessage(request.bufBody);
    const WireField* version = fields ? Find(*fields, 1, false) : nullptr;
    const WireField* tinyId = fields ? Find(*fields, 2, true) : nullptr;
    const WireField* bid = fields ? Find(*fields, 3, false) : nullptr;
    uint32_t lifeTime = 0;
    Answer answer = Answer::kGood;
    {
        std::lock_guard lock(m_mutex);
        // A body that does not parse leaves all three pointers null, so this one test covers it
        // along with missing fields and wrong values.
        if (!version || version->ddwValue != 1 || !tinyId || !bid || bid->ddwValue != 10005) {
            ++m_dwMalformed;
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "malformed RTOSReq seq[%u]: no answer",
                     request.dwSeqWord);
            return std::nullopt;
        }
        // Recorded before the answer is chosen, so requests that get an error or silence are
        // listed too.
        m_vecRequests.emplace_back(tinyId->bufBytes.View());
        lifeTime = m_dwLifeTime;
        answer = m_answer;
    }
    CBIBuffer reply;
    switch (answer) {
        case Answer::kSilent:
            return std::nullopt;
        case Answer::kError:
            PutVarintField(reply, 1, kError);
            return reply;
        case Answer::kUnreadable:
            return CBIBuffer{0x0A, 0x05, 'a', 'b'};  // field 1 of 5 bytes, 2 of them there
        case Answer::kGood:
            break;
    }
    PutVarintField(reply, 1, 0);
    PutVarintField(reply, 2, 1);
    PutBytesField(reply, 3, CBIBuffer(std::string_view("sim")));
    for (uint32_t field = 4; field <= 12; ++field) {
        // Field 7 alone is not zero: 0x0100007F goes out as the varint FF 80 80 08.
        PutVarintField(reply, field, field == 7 ? kLoopbackNetworkOrder : 0);
    }
    // Each good answer asks the server for a key, with m_mutex already released.
    PutBytesField(reply, 13, CBIBuffer(std::string_view(m_server.IssueAuthKey())));
    PutVarintField(reply, 14, lifeTime);
    return reply;
}

}  // namespace sim
