/*
 * Routes messages from the client to simulated devices and builds the pushes those devices send
 * back. A send is parsed level by level, recorded, matched to a device and answered with a result
 * code; a data-point write may also trigger a push that echoes its points. All pushes pass through
 * BuildPush, which numbers and remembers them, and then Deliver, which hands them to the sink. One
 * non-recursive mutex guards the state, so it must be released before Deliver or a device callback
 * runs.
 */
#include "sim/backend_devices.h"

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.backend_devices";
constexpr uint32_t kMsgTypeCC = 0x231;
constexpr uint32_t kSubTypeDataPoint = 0x09;
constexpr uint32_t kDeviceClientType = 7;  // what the simulated devices call themselves

CBIBuffer Bytes(const std::string& text) { return CBIBuffer(std::string_view(text)); }

std::string Text(const CBIBuffer& bytes) { return std::string(bytes.View()); }

}  // namespace

CBIBuffer EncodeSimDataPoints(const std::string& apiName, const std::vector<SimDataPoint>& points) {
    CBIBuffer out;
    PutBytesField(out, 1, Bytes(apiName));
    for (const SimDataPoint& point : points) {
        CBIBuffer item;
        PutVarintField(item, 1, point.dwPropertyId);
        PutBytesField(item, 2, Bytes(point.strValue));
        PutBytesField(item, 3, Bytes(point.strType));
        PutBytesField(item, 4, Bytes(point.strSeq));
        PutBytesField(out, 2, item);
    }
    return out;
}

// The name is required, and without it the outputs stay untouched. If a later item does not parse,
// the read fails with the name and the earlier points already stored.
bool DecodeSimDataPoints(const CBIBuffer& body, std::string& apiName, std::vector<SimDataPoint>& points) {
    auto fields = ParseMessage(body);
    const WireField* name = fields ? Find(*fields, 1, true) : nullptr;
    if (!name) return false;
    apiName = Text(name->bufBytes);
    points.clear();
    for (const WireField& field : *fields) {
        // Other field numbers, and a field 2 that is not bytes, are skipped rather than refused.
        if (field.dwNumber != 2 || !field.bBytes) continue;
        auto item = ParseMessage(field.bufBytes);
        if (!item) return false;
        SimDataPoint point;
        point.dwPropertyId = static_cast<uint32_t>(VarintOf(*item, 1));
        for (auto [number, text] :
             {std::pair{2u, &point.strValue}, {3u, &point.strType}, {4u, &point.strSeq}}) {
            // An absent text leaves the member empty and does not fail the item.
            if (const WireField* f = Find(*item, number, true)) *text = Text(f->bufBytes);
        }
        points.push_back(std::move(point));
    }
    return true;
}

DeviceService::DeviceService(Backend& backend) {
    // The handler holds `this`, so the service must stay alive and in place while the back end can
    // run the command.
    backend.SetHandler(kMsgSendCommand, [this](const SimRequest& r) { return HandleMsgSend(r); });
}

void DeviceService::SetPushSink(PushSink sink) {
    std::lock_guard lock(m_mutex);
    m_pushSink = std::move(sink);
}

void DeviceService::AddDevice(uint64_t din, SimDevice device) {
    std::lock_guard lock(m_mutex);
    // Adding a din again replaces its behaviour; its push numbering is kept separately and carries
    // on.
    m_mapDevices[din] = device;
}

void DeviceService::SetAccount(uint64_t tinyId) {
    std::lock_guard lock(m_mutex);
    m_u64Account = tinyId;
}

std::optional<CBIBuffer> DeviceService::HandleMsgSend(const SimRequest& request) {
    auto root = ParseMessage(request.bufBody);
    auto message = root ? SubMessage(*root, 1) : std::nullopt;
    auto head = message ? SubMessage(*message, 1) : std::nullopt;
    auto type = head ? SubMessage(*head, 1) : std::nullopt;
    auto address = head ? SubMessage(*head, 2) : std::nullopt;
    auto peer = address ? SubMessage(*address, 2) : std::nullopt;
    auto bodyBlock = message ? SubMessage(*message, 2) : std::nullopt;
    std::unique_lock lock(m_mutex);
    // The type block and the peer route are required, but the body block is not: a message without
    // one is routed with an empty body.
    if (!type || !peer || VarintOf(*type, 1) != kMsgTypeCC) {
        ++m_dwMalformed;
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "malformed msg_send seq[%u]: no answer", request.dwSeqWord);
        return std::nullopt;
    }
    RoutedMessage routed;
    routed.u64From = VarintOf(*peer, 1);
    routed.u64To = VarintOf(*peer, 2);
    routed.dwSubType = static_cast<uint32_t>(VarintOf(*type, 2));
    routed.dwSeq = static_cast<uint32_t>(VarintOf(*type, 3));
    if (bodyBlock) {
        if (const WireField* body = Find(*bodyBlock, 2, true)) routed.bufBody = body->bufBytes;
    }
    if (routed.dwSubType == kSubTypeDataPoint) {
        // A failed decode does not stop the routing. When the name is missing, strApiName stays
        // empty and the message cannot match "set_data_point" below.
        DecodeSimDataPoints(routed.bufBody, routed.strApiName, routed.vecPoints);
    }
    // Recorded before the device lookup, so sends to unknown and silent devices are listed too.
    m_vecRouted.push_back(routed);
    // Only a zero account is filled in, so the first sender stays the push target until SetAccount
    // changes it.
    if (m_u64Account == 0) m_u64Account = routed.u64From;

    auto it = m_mapDevices.find(routed.u64To);
    // Stands unless the device is found, so an unknown din is answered with result 2.
    uint32_t result = kNoSuchDeviceResult;
    std::optional<std::pair<uint16_t, CBIBuffer>> answerPush;
    std::function<void(const RoutedMessage&)> onMessage;
    if (it != m_mapDevices.end()) {
        const SimDevice& device = it->second;
        // Copied because `device` refers into the map and may be used only while the lock is held.
        onMessage = device.onMessage;
        // Returns before onMessage is called, so a silent device's callback does not hear the
        // message.
        if (device.bSilent) {
            vxsyslog(VXLOG_INFO, kTag, __LINE__, "device %llu is silent: no answer",
                     static_cast<unsigned long long>(routed.u64To));
            return std::nullopt;
        }
        result = device.dwSendResult;
        if (result == 0 && device.bAnswersDataPoints && routed.strApiName == "set_data_point") {
            uint16_t msgSeq = 0;
            // Built while the lock is held, since BuildPush changes the counters and the last
            // push. Delivery waits until after the unlock.
            CBIBuffer push = BuildPush(routed.u64To, kSubTypeDataPoint,
                                       EncodeSimDataPoints("set_data_point_res", routed.vecPoints), msgSeq);
            answerPush.emplace(msgSeq, std::move(push));
        }
    }
    lock.unlock();
    // The callback may push messages itself. The answer already has its number by then, so with
    // the answer at 0x4000 a push made here gets 0x4001 yet is delivered first, and it becomes the
    // one RepeatLastPush repeats.
    if (onMessage) onMessage(routed);
    // Posted by the sink, so the device's answer follows the reply to the send.
    if (answerPush) Deliver(answerPush->first, answerPush->second);
    CBIBuffer resultBlock;
    PutVarintField(resultBlock, 1, result);
    CBIBuffer reply;
    PutBytesField(reply, 1, resultBlock);
    return reply;
}

CBIBuffer DeviceService::BuildPush(uint64_t din, uint32_t subType, const CBIBuffer& body, uint16_t& msgSeq) {
    // A din seen for the first time starts at 0 in the map, so each device's first push is number
    // 1.
    const uint32_t seq = ++m_mapDeviceSeq[din];
    const uint32_t now = vx_time();
    CBIBuffer typeBlock;
    PutVarintField(typeBlock, 1, kMsgTypeCC);
    PutVarintField(typeBlock, 2, subType);
    PutVarintField(typeBlock, 3, seq);
    // The product is 64-bit and the cast keeps the low 32 bits: din 2 with seq 1 gives 5308871523,
    // stored as 1013904227. The same din and seq give the same value again.
    PutVarintField(typeBlock, 4, static_cast<uint32_t>(din * 2654435761u + seq));  // the message random
    PutVarintField(typeBlock, 5, now);
    PutVarintField(typeBlock, 6, now);
    CBIBuffer sender;
    for (uint32_t field = 1; field <= 6; ++field) PutVarintField(sender, field, field == 5 ? 4242 : 0);
    CBIBuffer pair;
    PutBytesField(pair, 3, sender);
    CBIBuffer peer;
    // The route is the reverse of a send's: field 1 is the device and field 2 the account, which
    // is 0 if none was set and nothing has been routed yet.
    PutVarintField(peer, 1, din);
    PutVarintField(peer, 2, m_u64Account);
    PutVarintField(peer, 5, kDeviceClientType);
    CBIBuffer address;
    PutBytesField(address, 1, pair);
    PutBytesField(address, 2, peer);
    CBIBuffer head;
    PutBytesField(head, 1, typeBlock);
    PutBytesField(head, 2, address);
    CBIBuffer bodyBlock;
    PutBytesField(bodyBlock, 2, body);
    CBIBuffer push;
    PutBytesField(push, 1, head);
    PutBytesField(push, 2, bodyBlock);
    // Counts across all devices, unlike `seq`: the first push is 0x4000, and after 0xFFFF the
    // 16-bit counter wraps to 0.
    msgSeq = m_wPushSeq++;
    m_lastPush = push;
    return push;
}

void DeviceService::PushDataPoints(uint64_t din, const std::string& apiName,
                                   const std::vector<SimDataPoint>& points) {
    PushMessage(din, kSubTypeDataPoint, EncodeSimDataPoints(apiName, points));
}

void DeviceService::PushMessage(uint64_t din, uint32_t subType, const CBIBuffer& body) {
    uint16_t msgSeq = 0;
    CBIBuffer push;
    {
        std::lock_guard lock(m_mutex);
        // The inner scope ends the lock here because Deliver takes the same mutex.
        push = BuildPush(din, subType, body, msgSeq);
    }
    Deliver(msgSeq, push);
}

void DeviceService::RepeatLastPush() {
    uint16_t msgSeq = 0;
    CBIBuffer push;
    {
        std::lock_guard lock(m_mutex);
        if (!m_lastPush) return;
        push = *m_lastPush;
        // Only this delivery number is new; the body keeps its sequence number, random and times,
        // so a receiver can recognise the repeat.
        msgSeq = m_wPushSeq++;  // a new delivery of the same message
    }
    Deliver(msgSeq, push);
}

void DeviceService::Deliver(uint16_t msgSeq, const CBIBuffer& body) {
    PushSink sink;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that the sink runs unlocked and may call back into this service.
        sink = m_pushSink;
    }
    // A dropped push has still used up its numbers and remains the last one, so RepeatLastPush can
    // deliver it once a sink is set.
    if (!sink) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "push seq[%u] without a push sink: dropped", msgSeq);
        return;
    }
    sink(msgSeq, body);
}

std::vector<RoutedMessage> DeviceService::Routed() const {
    std::lock_guard lock(m_mutex);
    return m_vecRouted;
}

uint32_t DeviceService::GetMalformedCount() const {
    std::lock_guard lock(m_mutex);
    return m_dwMalformed;
}

}  // namespace sim
