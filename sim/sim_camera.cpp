/*
 * Two paths share the state under one mutex. Signalling requests come from the backend through
 * Handle to Answer, where an accepted OPEN stores a token. A media connection later presents that
 * token to Admit, which uses it up and returns the frames that PlanLocked builds from the fixture
 * and the cue. Cue, bindings, endpoint and fixture are read when a request or connection arrives,
 * so a setter affects later ones and not a plan already handed out.
 */
#include "sim/sim_camera.h"

#include <algorithm>
#include <iterator>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/random.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.camera";
constexpr uint8_t kVersion = 1;
constexpr uint8_t kOpen = 1, kOpenReply = 2, kGetValues = 3, kValuesReply = 4, kClose = 5;
constexpr uint8_t kTagTinyId = 1, kTagPeerId = 2, kTagResult = 3, kTagHost = 4, kTagPort = 5, kTagToken = 6,
                  kTagTalk = 7, kTagRotation = 8;
// Goes into the result field of the OPEN reply record; the result in the head of the sharp reply
// is separate from it.
constexpr uint32_t kNotBound = 403;

struct Record {
    uint8_t type = 0;
    uint32_t requestId = 0;
    std::vector<std::pair<uint8_t, std::string>> fields;
};

// Layout: version, type, request id in 4 bytes, field count, then for each field a tag, a length
// in 2 bytes and the value, with numbers big-endian. Thus 01 03 00 00 00 07 00 asks for the values
// as request 7 without fields. A wrong version, a cut field or bytes left over reject the whole
// record.
std::optional<Record> ReadRecord(const std::string& in) {
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    if (in.size() < 7 || p[0] != kVersion) return std::nullopt;
    Record r{p[1], static_cast<uint32_t>(ReadBE(p + 2, 4)), {}};
    size_t pos = 7;
    for (size_t i = 0; i < p[6]; ++i) {
        // pos never passes the end, so the subtraction cannot wrap. This check must come before
        // the next one, which subtracts 3 more.
        if (in.size() - pos < 3) return std::nullopt;
        const size_t len = ReadBE(p + pos + 1, 2);
        if (in.size() - pos - 3 < len) return std::nullopt;
        r.fields.emplace_back(p[pos], in.substr(pos + 3, len));
        pos += 3 + len;
    }
    if (pos != in.size()) return std::nullopt;
    return r;
}

// Takes the first field with the tag and reads all its bytes as one big-endian number. A missing
// field reads as 0, so callers cannot tell it from a zero that was sent.
uint64_t Number(const Record& r, uint8_t tag) {
    for (const auto& [t, bytes] : r.fields) {
        if (t == tag) return ReadBE(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    return 0;
}

// The n-byte big-endian form: Be(403, 4) is 00 00 01 93.
std::string Be(uint64_t v, size_t n) {
    CBIBuffer out;
    PutBE(out, v, n);
    return std::string(out.View());
}

// The inverse of ReadRecord. The count has one byte and each length two, so callers must stay
// within 255 fields of at most 65535 bytes.
std::string WriteRecord(uint8_t type, uint32_t requestId,
                        const std::vector<std::pair<uint8_t, std::string>>& fields) {
    std::string out;
    out.push_back(static_cast<char>(kVersion));
    out.push_back(static_cast<char>(type));
    out += Be(requestId, 4);
    out.push_back(static_cast<char>(fields.size()));
    for (const auto& [tag, bytes] : fields) {
        out.push_back(static_cast<char>(tag));
        out += Be(bytes.size(), 2);
        out += bytes;
    }
    return out;
}

}  // namespace

// The media server and the backend handler both keep this pointer, so the camera must stay at its
// address and outlive the requests passed to it.
SimCamera::SimCamera(Backend& backend, uint64_t din)
    : m_u64Din(din), m_media([this](const std::string& token, uint32_t peer) { return Admit(token, peer); }) {
    m_wMediaPort = m_media.Port();
    backend.SetHandler("im_msg.device_sharp", [this](const SimRequest& r) { return Handle(r); });
}

void SimCamera::Bind(uint64_t tinyId) {
    std::lock_guard lock(m_mutex);
    m_bound.insert(tinyId);
}

void SimCamera::SetCue(Cue cue) {
    std::lock_guard lock(m_mutex);
    m_cue = cue;
}

void SimCamera::SetMedia(std::string host, uint16_t port) {
    std::lock_guard lock(m_mutex);
    m_strMediaHost = std::move(host);
    m_wMediaPort = port;
}

// Replaces both fixtures; leaving out the second clears one set earlier.
void SimCamera::SetFixture(CameraFixture fixture, std::optional<CameraFixture> second) {
    std::lock_guard lock(m_mutex);
    m_fixture = std::move(fixture);
    m_second = std::move(second);
}

std::optional<std::vector<SimMediaFrame>> SimCamera::Admit(const std::string& token, uint32_t peerId) {
    std::lock_guard lock(m_mutex);
    const auto it = m_tokens.find(token);
    // The lookup is tested first because the other conditions read the entry. A token exactly
    // 10000 ms old still passes. A refusal leaves the entry in place, so a wrong peer does not use
    // up the token of the right one.
    if (it == m_tokens.end() || it->second.dwPeerId != peerId ||
        vx::GetClock().MonotonicMs() - it->second.u64IssuedMs > kTokenLifeMs) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "a media connection of peer %u with a token not issued to it, "
                 "used or expired: refused", peerId);
        return std::nullopt;
    }
    // Erased under the same lock as the lookup, so two connections racing with one token cannot
    // both get in.
    m_tokens.erase(it);
    return PlanLocked();
}

// The caller must hold m_mutex, which is not recursive: locking it here again would deadlock. The
// first number of a frame is 1 for video, 2 for audio and 3 for the end.
std::vector<SimMediaFrame> SimCamera::PlanLocked() const {
    constexpr uint32_t kStreamValue = 0x5354;
    constexpr uint32_t kOversized = 2 * 1024 * 1024 + 1;
    std::vector<SimMediaFrame> plan;
    if (m_cue == Cue::kQuiet) return plan;
    if (m_cue == Cue::kOversized) {
        plan.push_back({1, 0, kStreamValue, 0, std::string(kOversized, '\0')});
        return plan;
    }
    std::vector<const CameraFixture*> parts;
    if (m_fixture) parts.push_back(&*m_fixture);
    if (m_cue == Cue::kResized && m_second) parts.push_back(&*m_second);
    // Runs on across both fixtures, so the second continues the timeline: after 10 units of 40 ms
    // its first unit is stamped 400.
    uint32_t videoMs = 0;
    std::vector<SimMediaFrame> audio;
    for (const CameraFixture* part : parts) {
        for (const auto& unit : part->units) {
            plan.push_back({1, 0, kStreamValue, videoMs, unit});
            videoMs += CameraFixture::kFrameMs;
        }
    }
    // Audio comes from the first fixture alone, even when the second one's units are appended.
    if (m_fixture) {
        uint32_t ms = 0;
        for (const auto& frame : m_fixture->audioFrames) {
            audio.push_back({2, 0, kStreamValue, ms, frame});
            ms += CameraFixture::kAudioMs;
        }
    }
    std::vector<SimMediaFrame> merged;
    // std::merge needs both inputs sorted by time, which the rising counters above ensure. On a
    // tie the video frame goes first: video 0, audio 0, audio 20, video 40, audio 40.
    std::merge(plan.begin(), plan.end(), audio.begin(), audio.end(), std::back_inserter(merged),
               [](const SimMediaFrame& a, const SimMediaFrame& b) { return a.dwMs < b.dwMs; });
    // Stamped with the time after the last video unit, 120 for three units, and placed last
    // whatever the audio times are.
    if (m_cue == Cue::kClosing) merged.push_back({3, 0, kStreamValue, videoMs, {}});
    return merged;
}

std::vector<SimCamera::Open> SimCamera::Opens() const {
    std::lock_guard lock(m_mutex);
    return m_opens;
}

uint32_t SimCamera::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_dwRequests;
}

// Each level is parsed only if the one above it was found, so the single test below covers a break
// anywhere in the chain. There are three outcomes: no reply, a reply with a result alone, and a
// reply with result and payload.
std::optional<CBIBuffer> SimCamera::Handle(const SimRequest& request) {
    const auto root = ParseMessage(request.bufBody);
    const auto message = root ? SubMessage(*root, 1) : std::nullopt;
    const auto head = message ? SubMessage(*message, 1) : std::nullopt;
    const auto routing = head ? SubMessage(*head, 2) : std::nullopt;
    const auto addresses = routing ? SubMessage(*routing, 2) : std::nullopt;
    const auto body = message ? SubMessage(*message, 2) : std::nullopt;
    if (!addresses || !body) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "a sharp request that does not read");
        return std::nullopt;
    }
    uint32_t result = 1;
    std::optional<std::string> payload;
    if (VarintOf(*addresses, 2) == m_u64Din) {
        payload = Answer(VarintOf(*addresses, 1), TextOf(*body, 2), result);
        // Silence drops the entire reply, head included, so the sender gets nothing to read.
        if (!payload) return std::nullopt;
    }
    CBIBuffer head1, reply;
    PutVarintField(head1, 1, result);
    PutBytesField(reply, 1, head1);
    if (payload) PutBytesField(reply, 2, CBIBuffer(std::string_view(*payload)));
    return reply;
}

std::optional<std::string> SimCamera::Answer(uint64_t tinyId, const std::string& payload, uint32_t& result) {
    std::lock_guard lock(m_mutex);
    // Counted before the cue is looked at, so Requests() includes requests that stay unanswered or
    // do not read.
    ++m_dwRequests;
    if (m_cue == Cue::kSilent) return std::nullopt;
    const auto record = ReadRecord(payload);
    if (!record) {
        result = 2;
        return std::string();
    }
    // Refusing changes the result in the head alone: the record is still handled, and an OPEN is
    // still noted and can still get a token.
    result = m_cue == Cue::kRefusing ? 5 : 0;
    switch (record->type) {
        case kOpen: {
            // Noted before the binding is checked, so Opens() also lists those answered with 403.
            m_opens.push_back(
                {tinyId, Number(*record, kTagTinyId), static_cast<uint32_t>(Number(*record, kTagPeerId))});
            // Both are needed: the sending account is bound, and the OPEN names that same account.
            const bool bound = m_bound.count(tinyId) != 0 && Number(*record, kTagTinyId) == tinyId;
            // An unbound sender gets a random token too, but it is not stored, so Admit would
            // refuse it.
            std::string token(16, '\0');
            vx::RandomBytes(reinterpret_cast<uint8_t*>(token.data()), token.size());
            if (bound) {
                m_tokens[token] = {static_cast<uint32_t>(Number(*record, kTagPeerId)),
                                   vx::GetClock().MonotonicMs()};
            }
            return WriteRecord(kOpenReply, record->requestId,
                               {{kTagResult, Be(bound ? 0 : kNotBound, 4)},
                                {kTagHost, m_strMediaHost},
                                {kTagPort, Be(m_wMediaPort, 2)},
                                {kTagToken, token}});
        }
        case kGetValues:
            return WriteRecord(kValuesReply, record->requestId,
                               {{kTagResult, Be(0, 4)},
                                {kTagTalk, Be(1, 1)},
                                {kTagRotation, Be(m_cue == Cue::kRotated ? 90 : 0, 2)}});
        case kClose:
            return std::string();
        default:
            // Overwrites the 5 of the refusing cue as well: an unknown type gives 2 under either
            // cue.
            result = 2;
            return std::string();
    }
}

}  // namespace sim
