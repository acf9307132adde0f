// The back end's device data service, status service and product services over a small device
// database: every device (with its product, token, status and the accounts that list it) and each
// account's list of them (keyed by tiny id). Handlers, read and written by hand from the wire
// layouts: the data service's envelope {1 command, 2 service type, 3 result, 4 inner body} under
// "KelpSvc_device.0x630" (erase), "0x631" (unbind), "0x632" (bind), "0x633" (binder list),
// "0x634" (device list), "0x60f" (bind state) and "0x61d" (remark); "im_pullstatus.pull_status";
// and the raw CS messages "im_msg.openserver_req" (product record) and "im_msg.open_smart_c2s"
// (network-link texts). It also pushes bind notices (type 0x231, sub types 0x13 and 0x23) by the
// server route or, to play a forger, by the peer route. Thread-safe; the push sink is called
// unlocked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/buffer.h"
#include "sim/backend.h"

namespace sim {

// Results of the simulated data service.
inline constexpr uint32_t kSimNoSuchDevice = 0x10;
inline constexpr uint32_t kSimBadBindToken = 0x11;
inline constexpr uint32_t kSimNotAdmin = 0x12;
inline constexpr uint32_t kSimNotListed = 0x13;
inline constexpr uint32_t kSimNotShared = 0x14;  // a bind of someone's device not shared with the account
inline constexpr uint32_t kSimEmptyList = 0x45C;  // the service's "the account has no device"

// User types of an account for a device.
inline constexpr uint32_t kSimMember = 0;
inline constexpr uint32_t kSimAdmin = 1;
inline constexpr uint32_t kSimInvited = 2;

struct SimDeviceEntry {
    uint64_t u64Din = 0;
    uint32_t dwProductId = 0;
    std::string strSerialNum;
    std::string strName;
    std::string strBindToken;  // what a bind by token must present
    uint32_t dwStatus = 20;    // 10 online, 20 offline
    uint32_t dwSSOBid = 0;
    uint32_t dwProductVersion = 0;
    uint32_t dwPlatform = 0;
    std::string strSubPlatform;
    std::string strVersion;
    std::string strSubVersion;
    uint32_t dwAttribute = 0;
    std::string strPublicName;
};

// One device in an account's list.
struct SimListing {
    uint64_t u64Din = 0;
    uint32_t dwUserType = kSimMember;
    std::string strRemark;
    bool operator==(const SimListing&) const = default;
};

struct SimProduct {
    uint32_t dwProductId = 0;
    std::string strDeviceName;                 // field 25
    uint32_t dwDeviceType = 0;                 // field 1
    uint32_t dwBindType = 0;                   // field 3; 0: binds without a token
    std::optional<uint32_t> dwConnectNetType;  // field 29
    std::optional<uint32_t> dwWifiConfigType;  // field 30
    std::string strSoftapPass;                 // field 7
    std::vector<std::string> vecNetLinkTexts;  // the seven network-link texts
};

// A device with its product's device type, as the big-data service tells it.
struct SimDeviceInfo {
    SimDeviceEntry device;
    uint32_t dwDeviceType = 0;  // 0 when its product is unknown
};

// One notice kind of sub type 0x23.
struct SimMemberChange {
    uint32_t dwKind = 0;
    std::vector<uint64_t> vecAccounts;  // kinds 1 and 2: the list; kind 3: the first
};

class DeviceDatabase {
public:
    using PushSink = std::function<void(uint16_t msgSeq, const CBIBuffer& body)>;

    explicit DeviceDatabase(Backend& backend);

    void SetPushSink(PushSink sink);
    void AddDevice(SimDeviceEntry device);
    void AddProduct(SimProduct product);
    // Puts `din` into the list of the account `tinyId`.
    void List(uint64_t tinyId, SimListing listing);
    void SetStatus(uint64_t din, uint32_t status);
    // Takes `din` out of the list of `tinyId`, as an unbind elsewhere (its administrator's app) does.
    void Unlist(uint64_t tinyId, uint64_t din);
    // The administrator `sharer` shares `din` with `receiver`, who may then bind it (listed as
    // invited until then); false when `sharer` does not administer it or `receiver` lists it already.
    bool Share(uint64_t sharer, uint64_t receiver, uint64_t din);
    // From now on the data-service command `command` ("KelpSvc_device.0x632") answers `result`
    // and changes nothing; 0 lets it work again.
    void Refuse(const std::string& command, uint32_t result);

    std::vector<SimListing> Listings(uint64_t tinyId) const;
    std::optional<SimDeviceInfo> DeviceInfo(uint64_t din) const;
    std::vector<std::string> Commands() const;  // service commands handled, in arrival order

    // Bind notices to the account `tinyId`: sub type 0x13 from the device, sub type 0x23 about it,
    // sent by the service (`sender` 0) or by the peer route from `sender`, the device or a forger.
    void PushNotice13(uint64_t tinyId, uint64_t din, uint32_t type, const std::string& text,
                      bool serverRoute);
    void PushNotice23(uint64_t tinyId, uint64_t din, uint64_t account, const SimMemberChange& change,
                      uint64_t sender);

private:
    std::optional<CBIBuffer> HandleDataService(const SimRequest& request);
    std::optional<CBIBuffer> HandleStatus(const SimRequest& request);
    std::optional<CBIBuffer> HandleProduct(const SimRequest& request);
    std::optional<CBIBuffer> HandleNetLink(const SimRequest& request);
    // The inner reply and result of one data-service command; call with the lock held.
    uint32_t RunCommand(uint32_t cmd, const CBIBuffer& inner, CBIBuffer& reply);
    void Push(uint64_t tinyId, uint64_t from, uint32_t subType, const CBIBuffer& body, bool serverRoute);
    SimListing* FindListing(uint64_t tinyId, uint64_t din);
    // The account that administers `din`; call with the lock held.
    std::optional<uint64_t> AdministeredBy(uint64_t din) const;

    mutable std::mutex m_mutex;
    PushSink m_pushSink;
    std::map<uint64_t, SimDeviceEntry> m_mapDevices;
    std::map<uint64_t, std::vector<SimListing>> m_mapLists;  // by tiny id
    std::map<uint32_t, SimProduct> m_mapProducts;
    std::vector<std::string> m_vecCommands;
    std::map<std::string, uint32_t> m_mapRefusals;
    uint16_t m_wPushSeq = 0x6000;
    uint32_t m_dwNoticeSeq = 0;
};

}  // namespace sim
