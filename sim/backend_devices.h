// The back end's message routing ("im_msg.msg_send") and its simulated devices. The handler reads
// the client's CC message from the wire layout, by hand: root 1 = {1 head = {1 type block, 2
// address block}, 2 body block}; it routes the message to the device named by the peer route and
// answers the send with {1: {1: result}}. A device may take data points ("set_data_point") and
// answer each with a "set_data_point_res" pushed back to the account, stay silent (the send gets no
// answer), or push data points of its own. Pushes go out in the layout without SSO framing (root
// 1 head, 2 body), numbered per device, through the push sink; the last one can be repeated.
// Thread-safe; the push sink is called unlocked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/buffer.h"
#include "sim/backend.h"

namespace sim {

inline constexpr const char* kMsgSendCommand = "im_msg.msg_send";
// The result a send to a device the back end does not know gets.
inline constexpr uint32_t kNoSuchDeviceResult = 2;

// One data point as the wire carries it.
struct SimDataPoint {
    uint32_t dwPropertyId = 0;
    std::string strValue;
    std::string strType;
    std::string strSeq;
    bool operator==(const SimDataPoint&) const = default;
};

// One CC message the back end routed.
struct RoutedMessage {
    uint64_t u64From = 0;
    uint64_t u64To = 0;
    uint32_t dwSubType = 0;
    uint32_t dwSeq = 0;
    CBIBuffer bufBody;
    std::string strApiName;  // of a data-point body
    std::vector<SimDataPoint> vecPoints;
};

// How one simulated device behaves.
struct SimDevice {
    uint32_t dwSendResult = 0;       // the result every send to it is answered with
    bool bSilent = false;            // sends to it get no answer
    bool bAnswersDataPoints = true;  // answers "set_data_point" with "set_data_point_res"
    // Hears every message routed to it (unlocked, before the send is answered).
    std::function<void(const RoutedMessage&)> onMessage;
};

class DeviceService {
public:
    // Delivers one push: the message sequence number and the push body.
    using PushSink = std::function<void(uint16_t msgSeq, const CBIBuffer& body)>;

    // Registers "im_msg.msg_send" in `backend`.
    explicit DeviceService(Backend& backend);

    void SetPushSink(PushSink sink);
    void AddDevice(uint64_t din, SimDevice device);
    // The account pushes go to (the sender of the last routed message until set).
    void SetAccount(uint64_t tinyId);

    // The device pushes a data-point message (type 0x231, sub type 0x09) to the account.
    void PushDataPoints(uint64_t din, const std::string& apiName, const std::vector<SimDataPoint>& points);
    // The device pushes a CC message (type 0x231) of `subType` with `body` to the account.
    void PushMessage(uint64_t din, uint32_t subType, const CBIBuffer& body);
    // Delivers the last push again, unchanged, as the back end does when it repeats a message.
    void RepeatLastPush();

    std::vector<RoutedMessage> Routed() const;
    uint32_t GetMalformedCount() const;

private:
    std::optional<CBIBuffer> HandleMsgSend(const SimRequest& request);
    // Builds the push and remembers it as the last one; call with the lock held.
    CBIBuffer BuildPush(uint64_t din, uint32_t subType, const CBIBuffer& body, uint16_t& msgSeq);
    void Deliver(uint16_t msgSeq, const CBIBuffer& body);

    mutable std::mutex m_mutex;
    PushSink m_pushSink;
    std::map<uint64_t, SimDevice> m_mapDevices;
    std::map<uint64_t, uint32_t> m_mapDeviceSeq;  // the CC sequence numbers of each device's pushes
    std::vector<RoutedMessage> m_vecRouted;
    uint64_t m_u64Account = 0;
    uint32_t m_dwMalformed = 0;
    uint16_t m_wPushSeq = 0x4000;  // the host-level numbers of pushes
    std::optional<CBIBuffer> m_lastPush;
};

// The data-point message {1: API name, 2: {1 id, 2 value, 3 type, 4 seq}...}, written and read by
// hand. Reading fails on anything else.
CBIBuffer EncodeSimDataPoints(const std::string& apiName, const std::vector<SimDataPoint>& points);
bool DecodeSimDataPoints(const CBIBuffer& body, std::string& apiName, std::vector<SimDataPoint>& points);

}  // namespace sim
