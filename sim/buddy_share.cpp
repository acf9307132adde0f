/*
 * Carries messages between accounts in queues held per receiver, and turns a device share into
 * such a message. Host requests arrive at OnShare, OnSend and OnPoll, which read big-endian bodies
 * through Reader. Shares and ready-made messages both end in Send, and a poll empties the
 * receiver's queue. One mutex guards the tiny ids, the queues and the random counter, and it is
 * not held while the device database is called. DecodeBuddyPollAnswer reads back what OnPoll
 * writes.
 */
#include "sim/buddy_share.h"

#include "platform/base/clock.h"
#include "platform/base/log.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.buddy";

// Writes the low bytes of v, highest first: Put(out, 258, 2) appends 1 and then 2.
void Put(CBIBuffer& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.Append(static_cast<uint8_t>(v >> (8 * i)));
}

// Big-endian fields of a body, bounds-checked.
class Reader {
public:
    explicit Reader(const CBIBuffer& body) : m_p(body.GetBuffer()), m_left(body.GetSize()) {}
    bool Get(int bytes, uint64_t& v) {
        // Checked before anything changes, so a failed read leaves v and the position as they
        // were. The result holds at most 8 bytes.
        if (m_left < static_cast<size_t>(bytes)) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | m_p[i];
        m_p += bytes;
        m_left -= bytes;
        return true;
    }
    bool Text(size_t length, std::string& out) {
        if (m_left < length) return false;
        out.assign(reinterpret_cast<const char*>(m_p), length);
        m_p += length;
        m_left -= length;
        return true;
    }
    size_t Left() const { return m_left; }

private:
    const uint8_t* m_p;
    size_t m_left;
};

// Goes over the input once, character by character, so the ampersands it adds are not escaped
// again.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

CBIBuffer Flag(bool on) {
    CBIBuffer out;
    out.Append(static_cast<uint8_t>(on ? 1 : 0));
    return out;
}

}  // namespace

BuddyShareService::BuddyShareService(Backend& backend, DeviceDatabase& db, std::string iconServer)
    : m_db(db), m_strIconServer(std::move(iconServer)) {
    backend.SetHandler(kBuddyShareCmd, [this](const SimRequest& r) { return OnShare(r); });
    backend.SetHandler(kBuddySendCmd, [this](const SimRequest& r) { return OnSend(r); });
    backend.SetHandler(kBuddyPollCmd, [this](const SimRequest& r) { return OnPoll(r); });
}

void BuddyShareService::SetTinyId(uint32_t account, uint64_t tinyId) {
    std::lock_guard lock(m_mutex);
    m_mapTinyIds[account] = tinyId;
}

bool BuddyShareService::ShareDevice(uint32_t sharer, uint32_t receiver, uint64_t din) {
    uint64_t sharerTiny = 0, receiverTiny = 0;
    {
        // The ids are copied in a block of their own because Send locks the same mutex later, and
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(m_mutex);
        const auto a = m_mapTinyIds.find(sharer), b = m_mapTinyIds.find(receiver);
        if (a == m_mapTinyIds.end() || b == m_mapTinyIds.end()) return false;
        sharerTiny = a->second;
        receiverTiny = b->second;
    }
    const std::optional<SimDeviceInfo> info = m_db.DeviceInfo(din);
    // An unknown device is refused before Share is tried, and the message is queued only once
    // Share has succeeded.
    if (!info || !m_db.Share(sharerTiny, receiverTiny, din)) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "share of %llu from %u to %u refused",
                 static_cast<unsigned long long>(din), sharer, receiver);
        return false;
    }
    std::string digits = std::to_string(info->device.dwProductId);
    // Pads short ids to eight digits: 42 becomes 00000042 and gives the folders 00/00/00/42. The
    // size test keeps the unsigned subtraction from wrapping. Longer ids use their last eight
    // digits, while the file name keeps the whole id without padding.
    digits = std::string(digits.size() < 8 ? 8 - digits.size() : 0, '0') + digits;
    const std::string last8 = digits.substr(digits.size() - 8);
    const std::string cover = m_strIconServer + "/" + last8.substr(0, 2) + "/" + last8.substr(2, 2) + "/" +
                              last8.substr(4, 2) + "/" + last8.substr(6, 2) + "/" +
                              std::to_string(info->device.dwProductId) + ".png";
    const std::string& name = info->device.strName.empty() ? info->device.strSerialNum : info->device.strName;
    Send(sharer, receiver,
         "<msg url=\"https://share.nexsim/device?args=uin%3D" + std::to_string(sharer) + "&amp;din=" +
             std::to_string(din) + "&amp;public_device=0\"><item><title>" + Escaped(name) +
             "</title><picture cover=\"" + Escaped(cover) + "\"/></item><source name=\"NEX\" appid=\"0\"/></msg>");
    return true;
}

void BuddyShareService::Send(uint32_t sender, uint32_t receiver, std::string xml) {
    std::lock_guard lock(m_mutex);
    // The counter advances under the lock and is shared by all receivers, so its numbers follow
    // the order of sending.
    m_mapQueues[receiver].push_back({sender, vx_time(), m_dwNextRandom++, std::move(xml)});
}

std::optional<CBIBuffer> BuddyShareService::OnShare(const SimRequest& request) {
    Reader in(request.bufBody);
    uint64_t sharer = 0, receiver = 0, din = 0;
    // A body that is too short gets no answer at all, whereas a refused share is answered with 0.
    if (!in.Get(4, sharer) || !in.Get(4, receiver) || !in.Get(8, din)) return std::nullopt;
    return Flag(ShareDevice(static_cast<uint32_t>(sharer), static_cast<uint32_t>(receiver), din));
}

std::optional<CBIBuffer> BuddyShareService::OnSend(const SimRequest& request) {
    Reader in(request.bufBody);
    uint64_t sender = 0, receiver = 0;
    std::string xml;
    // Left() is taken after both accounts are read, so the limit applies to the XML alone: 16384
    // bytes pass, 16385 do not.
    if (!in.Get(4, sender) || !in.Get(4, receiver) || in.Left() > kMaxBuddyXml || !in.Text(in.Left(), xml)) {
        return std::nullopt;
    }
    Send(static_cast<uint32_t>(sender), static_cast<uint32_t>(receiver), std::move(xml));
    return Flag(true);
}

std::optional<CBIBuffer> BuddyShareService::OnPoll(const SimRequest& request) {
    Reader in(request.bufBody);
    uint64_t account = 0;
    if (!in.Get(4, account)) return std::nullopt;
    std::vector<BuddyMessage> messages;
    {
        std::lock_guard lock(m_mutex);
        // The swap empties the queue in one locked step, so a message sent while this answer is
        // being encoded waits for the next poll. An account with no queue yet gets a count of 0.
        messages.swap(m_mapQueues[static_cast<uint32_t>(account)]);
    }
    CBIBuffer out;
    Put(out, messages.size(), 2);
    for (const BuddyMessage& m : messages) {
        Put(out, m.sender, 4);
        Put(out, m.time, 4);
        Put(out, m.random, 4);
        Put(out, m.xml.size(), 4);
        out.Append(reinterpret_cast<const uint8_t*>(m.xml.data()), m.xml.size());
    }
    return out;
}

std::optional<std::vector<BuddyMessage>> DecodeBuddyPollAnswer(const CBIBuffer& answer) {
    Reader in(answer);
    uint64_t count = 0;
    if (!in.Get(2, count)) return std::nullopt;
    std::vector<BuddyMessage> messages;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t sender = 0, time = 0, random = 0, length = 0;
        BuddyMessage m;
        // The length is held against the limit before any text is copied. A count higher than the
        // data can fill ends here at the first short read.
        if (!in.Get(4, sender) || !in.Get(4, time) || !in.Get(4, random) || !in.Get(4, length) ||
            length > kMaxBuddyXml || !in.Text(length, m.xml)) {
            return std::nullopt;
        }
        m.sender = static_cast<uint32_t>(sender);
        m.time = static_cast<uint32_t>(time);
        m.random = static_cast<uint32_t>(random);
        messages.push_back(std::move(m));
    }
    // Bytes left over after the announced messages make the whole answer invalid, even though each
    // message could be read.
    if (in.Left() != 0) return std::nullopt;
    return messages;
}

}  // namespace sim
