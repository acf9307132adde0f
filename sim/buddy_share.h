// The back end's buddy messages, as far as device shares need them: when an account shares a
// device with another, the back end lets the receiver bind it (DeviceDatabase::Share) and puts a
// share message into the receiver's chat with the sharer; an account may also send a message whose
// XML it wrote itself, which the back end carries as it stands (a forger's share among them).
// Host link, both ends here:
//   "host.buddy.share": u32 sharer · u32 receiver · u64 din → u8 1 shared / 0 refused
//   "host.buddy.send":  u32 sender · u32 receiver · XML (UTF-8, the rest of the body) → u8 1
//   "host.buddy.poll":  u32 account → u16 count, per message u32 sender · u32 time · u32 random ·
//                       u32 length · XML, oldest first
// (big-endian). The share message's XML names the device's icon on the icon server, the sharer in
// its link ("args=uin%3D<sharer>", "din", "public_device" 0) and the device's name as its title.
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/backend.h"
#include "sim/device_database.h"

namespace sim {

inline constexpr const char* kBuddyShareCmd = "host.buddy.share";
inline constexpr const char* kBuddySendCmd = "host.buddy.send";
inline constexpr const char* kBuddyPollCmd = "host.buddy.poll";
// A message's XML is refused past this size, on both ends.
inline constexpr uint32_t kMaxBuddyXml = 16 * 1024;

struct BuddyMessage {
    uint32_t sender = 0;
    uint32_t time = 0;
    uint32_t random = 0;
    std::string xml;
};

class BuddyShareService {
public:
    // `iconServer`: the icon server's base URL ("http://127.0.0.1:<port>").
    BuddyShareService(Backend& backend, DeviceDatabase& db, std::string iconServer);

    // The account's tiny id, which the device database lists devices under.
    void SetTinyId(uint32_t account, uint64_t tinyId);
    // False (nothing sent) when the database refuses the share or an account is unknown.
    bool ShareDevice(uint32_t sharer, uint32_t receiver, uint64_t din);
    void Send(uint32_t sender, uint32_t receiver, std::string xml);

private:
    std::optional<CBIBuffer> OnShare(const SimRequest& request);
    std::optional<CBIBuffer> OnSend(const SimRequest& request);
    std::optional<CBIBuffer> OnPoll(const SimRequest& request);

    DeviceDatabase& m_db;
    const std::string m_strIconServer;
    std::mutex m_mutex;
    std::map<uint32_t, uint64_t> m_mapTinyIds;
    std::map<uint32_t, std::vector<BuddyMessage>> m_mapQueues;  // by receiver
    uint32_t m_dwNextRandom = 1;
};

// The host's reading of a poll answer; nothing for bytes that are not one. The host keeps each
// message in its chat with the sender (host::BuddyChats::AddRichMediaMessage).
std::optional<std::vector<BuddyMessage>> DecodeBuddyPollAnswer(const CBIBuffer& answer);

}  // namespace sim
