/*
 * Simulates a device service in memory: it answers requests about devices, products and account
 * lists, and pushes notices about them. The constructor registers the handlers with the backend,
 * and from then on each request is parsed, the mutex is taken, the command is recorded, and the
 * answer is built field by field. Data-service commands share one handler, which leaves the work
 * to RunCommand, while status and product queries read the maps directly. The setup methods and
 * the handlers change the same maps, so a bind is visible to the next query. Notices go the other
 * way, through Push to the sink.
 */
#include "sim/device_database.h"

#include <algorithm>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.device_database";
// RunCommand chooses its case by these numbers, taken from field 1 of the envelope. The service
// command string is not consulted for that; it serves the command record, the refusals and the log
// line.
constexpr uint32_t kCmdErase = 0x630, kCmdUnBind = 0x631, kCmdBind = 0x632, kCmdBinderList = 0x633,
                   kCmdDeviceList = 0x634, kCmdBindState = 0x60F, kCmdRemark = 0x61D;
constexpr uint32_t kMsgTypeCC = 0x231;
constexpr uint32_t kNetLinkCommand = 305;
constexpr uint32_t kServiceClientType = 1;

// A parsed message read the lenient way the services read: an absent field reads as 0 or empty.
class Msg {
public:
    // Bytes that do not parse give an empty field list, so a malformed request is handled like one
    // whose fields are all absent.
    explicit Msg(const CBIBuffer& bytes) : m_fields(ParseMessage(bytes).value_or(std::vector<WireField>{})) {}
    uint64_t U(uint32_t n) const {
        const WireField* f = Find(m_fields, n, false);
        return f ? f->ddwValue : 0;
    }
    bool HasBytes(uint32_t n) const { return Find(m_fields, n, true) != nullptr; }
    CBIBuffer B(uint32_t n) const {
        const WireField* f = Find(m_fields, n, true);
        return f ? f->bufBytes : CBIBuffer();
    }
    std::string S(uint32_t n) const { return std::string(B(n).View()); }
    // Chains of Sub need no checks in between: a missing block yields an empty buffer, hence a
    // message without fields, and the final read gives 0 or empty.
    Msg Sub(uint32_t n) const { return Msg(B(n)); }
    // Collects a repeated number field in wire order, where U yields a single value. The status
    // query names its devices this way.
    std::vector<uint64_t> AllU(uint32_t n) const {
        std::vector<uint64_t> out;
        for (const WireField& f : m_fields) {
            if (f.dwNumber == n && !f.bBytes) out.push_back(f.ddwValue);
        }
        return out;
    }

private:
    std::vector<WireField> m_fields;
};

CBIBuffer Text(const std::string& text) { return CBIBuffer(std::string_view(text)); }

// The body a raw CS message carries: root 1 message, its 2 body block, that block's bytes 2.
CBIBuffer RawCSBody(const CBIBuffer& request) { return Msg(request).Sub(1).Sub(2).B(2); }

// The reply to a raw CS message: {1: {1: result}, 2: reply bytes}.
CBIBuffer RawCSReply(uint32_t result, const CBIBuffer& reply) {
    // The result block is written even for result 0, whereas an empty reply leaves field 2 out
    // altogether.
    CBIBuffer resultBlock, out;
    PutVarintField(resultBlock, 1, result);
    PutBytesField(out, 1, resultBlock);
    if (!reply.IsEmpty()) PutBytesField(out, 2, reply);
    return out;
}

}  // namespace

// The handlers capture `this`, so the database must stay at its address and outlive the last
// request the backend passes on.
DeviceDatabase::DeviceDatabase(Backend& backend) {
    for (const char* cmd :
         {"KelpSvc_device.0x630", "KelpSvc_device.0x631", "KelpSvc_device.0x632", "KelpSvc_device.0x633",
          "KelpSvc_device.0x634", "KelpSvc_device.0x60f", "KelpSvc_device.0x61d"}) {
        backend.SetHandler(cmd, [this](const SimRequest& r) { return HandleDataService(r); });
    }
    backend.SetHandler("im_pullstatus.pull_status", [this](const SimRequest& r) { return HandleStatus(r); });
    backend.SetHandler("im_msg.openserver_req", [this](const SimRequest& r) { return HandleProduct(r); });
    backend.SetHandler("im_msg.open_smart_c2s", [this](const SimRequest& r) { return HandleNetLink(r); });
}

void DeviceDatabase::SetPushSink(PushSink sink) {
    std::lock_guard lock(m_mutex);
    m_pushSink = std::move(sink);
}

void DeviceDatabase::AddDevice(SimDeviceEntry device) {
    std::lock_guard lock(m_mutex);
    // std::move is just a cast here; the entry is moved from by the assignment, and its number key
    // is still readable. Adding a known din again replaces the whole entry and leaves the account
    // lists as they are.
    m_mapDevices[device.u64Din] = std::move(device);
}

void DeviceDatabase::AddProduct(SimProduct product) {
    std::lock_guard lock(m_mutex);
    m_mapProducts[product.dwProductId] = std::move(product);
}

// Replaces the entry when the account already lists the din, which keeps one entry per din in a
// list. FindListing stops at the first match and relies on that.
void DeviceDatabase::List(uint64_t tinyId, SimListing listing) {
    std::lock_guard lock(m_mutex);
    if (SimListing* known = FindListing(tinyId, listing.u64Din)) {
        *known = listing;
    } else {
        m_mapLists[tinyId].push_back(listing);
    }
}

void DeviceDatabase::Unlist(uint64_t tinyId, uint64_t din) {
    std::lock_guard lock(m_mutex);
    // For an unknown account the index operator leaves an empty list behind. The device-list
    // command therefore treats an empty list and a missing one alike.
    std::erase_if(m_mapLists[tinyId], [din](const SimListing& listing) { return listing.u64Din == din; });
}

void DeviceDatabase::SetStatus(uint64_t din, uint32_t status) {
    std::lock_guard lock(m_mutex);
    m_mapDevices[din].dwStatus = status;
}

std::vector<SimListing> DeviceDatabase::Listings(uint64_t tinyId) const {
    std::lock_guard lock(m_mutex);
    auto it = m_mapLists.find(tinyId);
    return it == m_mapLists.end() ? std::vector<SimListing>{} : it->second;
}

std::vector<std::string> DeviceDatabase::Commands() const {
    std::lock_guard lock(m_mutex);
    return m_vecCommands;
}

// Takes no lock itself: callers already hold the mutex, and std::mutex cannot be locked twice by
// one thread. Accounts are searched in ascending order, so the lowest administrator is the one
// returned.
std::optional<uint64_t> DeviceDatabase::AdministeredBy(uint64_t din) const {
    for (const auto& [account, list] : m_mapLists) {
        for (const SimListing& l : list) {
            if (l.u64Din == din && l.dwUserType == kSimAdmin) return account;
        }
    }
    return std::nullopt;
}

bool DeviceDatabase::Share(uint64_t sharer, uint64_t receiver, uint64_t din) {
    std::lock_guard lock(m_mutex);
    // An empty optional is unequal to any account, so a device that nobody administers cannot be
    // shared. An account that already lists the device, even as invited, is turned down too.
    if (AdministeredBy(din) != sharer || FindListing(receiver, din)) return false;
    m_mapLists[receiver].push_back({din, kSimInvited, {}});
    return true;
}

// The pointer leads into the account's vector. Use it under the lock and before anything is added
// to or erased from that list, since either may invalidate it.
SimListing* DeviceDatabase::FindListing(uint64_t tinyId, uint64_t din) {
    auto list = m_mapLists.find(tinyId);
    if (list == m_mapLists.end()) return nullptr;
    auto it = std::find_if(list->second.begin(), list->second.end(),
                           [din](const SimListing& l) { return l.u64Din == din; });
    return it == list->second.end() ? nullptr : &*it;
}

std::optional<CBIBuffer> DeviceDatabase::HandleDataService(const SimRequest& request) {
    const Msg envelope(request.bufBody);
    const auto cmd = static_cast<uint32_t>(envelope.U(1));
    std::lock_guard lock(m_mutex);
    m_vecCommands.push_back(request.strServiceCmd);
    CBIBuffer inner;
    // A refused command skips RunCommand, so the maps stay unchanged and no inner body is sent. It
    // has already been recorded by then and shows up in Commands().
    const auto refused = m_mapRefusals.find(request.strServiceCmd);
    const uint32_t result = refused != m_mapRefusals.end() ? refused->second : RunCommand(cmd, envelope.B(4), inner);
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "%s: result %u", request.strServiceCmd.c_str(), result);
    CBIBuffer reply;
    // For an account without devices the whole reply is {1: 0x634, 3: 0x45C}: field 4 appears only
    // when the command wrote something.
    PutVarintField(reply, 1, cmd);
    PutVarintField(reply, 3, result);
    if (!inner.IsEmpty()) PutBytesField(reply, 4, inner);
    return reply;
}

void DeviceDatabase::Refuse(const std::string& command, uint32_t result) {
    std::lock_guard lock(m_mutex);
    if (result == 0) m_mapRefusals.erase(command);
    else m_mapRefusals[command] = result;
}

// Returns the result code and writes the inner body into `reply`. The branches that return an
// error do so before writing to `reply`, so an error travels without an inner body.
uint32_t DeviceDatabase::RunCommand(uint32_t cmd, const CBIBuffer& innerBytes, CBIBuffer& reply) {
    const Msg in(innerBytes);
    switch (cmd) {
        case kCmdDeviceList: {
            auto list = m_mapLists.find(in.U(1));
            if (list == m_mapLists.end() || list->second.empty()) return kSimEmptyList;
            for (const SimListing& listing : list->second) {
                // A list may name a din that was never added. The index operator then creates a
                // default entry, and the device is reported with empty texts and product 0.
                const SimDeviceEntry& device = m_mapDevices[listing.u64Din];
                CBIBuffer info, entry;
                PutBytesField(info, 1, Text(device.strSerialNum));
                PutVarintField(info, 2, device.dwProductId);
                PutBytesField(info, 3, Text(device.strName));
                PutVarintField(entry, 1, listing.u64Din);
                PutVarintField(entry, 2, listing.dwUserType);
                PutBytesField(entry, 3, info);
                PutBytesField(entry, 4, Text(listing.strRemark));
                PutBytesField(reply, 2, entry);
            }
            return 0;
        }
        case kCmdBind: {
            const uint64_t tinyId = in.U(1), din = in.U(2);
            auto device = m_mapDevices.find(din);
            if (device == m_mapDevices.end()) return kSimNoSuchDevice;
            SimListing* listing = FindListing(tinyId, din);
            // A product id without a record gets a default one here, whose bind type 0 asks for no
            // token.
            const SimProduct& product = m_mapProducts[device->second.dwProductId];
            const bool invited = listing && listing->dwUserType == kSimInvited;
            // The check for an empty token matters: an absent field 3 reads as "", which would
            // otherwise equal the token of a device that has none.
            const bool tokenOk =
                !device->second.strBindToken.empty() && in.S(3) == device->second.strBindToken;
            // With bind type 5 and token "tok", a bind without field 3 ends here with 0x11. The
            // right token or an earlier invitation gets past.
            if (!invited && product.dwBindType != 0 && !tokenOk) return kSimBadBindToken;
            const bool administered = AdministeredBy(din).has_value();
            // A device someone owns joins another account only when it was shared with that account.
            if (administered && !invited && !tokenOk && !(listing && listing->dwUserType == kSimAdmin)) {
                return kSimNotShared;
            }
            // When account 9 binds the free device 5 it becomes administrator (1). When the
            // invited account 10 binds it afterwards, `administered` is true and it becomes a
            // member (0).
            const uint32_t userType = administered ? kSimMember : kSimAdmin;
            // An invitation is turned into a membership in place, which keeps its remark and
            // avoids a second entry for the same din.
            if (listing) {
                listing->dwUserType = userType;
            } else {
                m_mapLists[tinyId].push_back({din, userType, {}});
            }
            PutVarintField(reply, 3, userType);
            return 0;
        }
        // Unbind removes the device from the caller's own list, whatever the user type. Erase
        // demands the administrator and clears the device from all lists, pending invitations
        // included. After an administrator's unbind the other accounts keep their entries, but the
        // device has no administrator, so the next successful bind appoints one.
        case kCmdUnBind:
        case kCmdErase: {
            const uint64_t tinyId = in.U(1), din = in.U(2);
            SimListing* listing = FindListing(tinyId, din);
            if (!listing) return kSimNotListed;
            if (cmd == kCmdErase && listing->dwUserType != kSimAdmin) return kSimNotAdmin;
            // `listing` points into one of the vectors changed here and must not be used from this
            // loop on.
            for (auto& [account, list] : m_mapLists) {
                if (cmd == kCmdUnBind && account != tinyId) continue;
                std::erase_if(list, [din](const SimListing& l) { return l.u64Din == din; });
            }
            return 0;
        }
        case kCmdRemark: {
            SimListing* listing = FindListing(in.U(1), in.U(2));
            if (!listing) return kSimNotListed;
            // A request without field 3 clears the remark, because the absent text reads as empty.
            listing->strRemark = in.S(3);
            return 0;
        }
        case kCmdBinderList: {
            const uint64_t din = in.U(1);
            PutVarintField(reply, 1, in.U(2));
            // `index` counts each entry for the device, inside the requested window or not, so
            // field 4 holds the total. With three binders, start 1 and count 1, the second is
            // written and the total is 3. Accounts come in ascending order, which keeps pages
            // consistent between calls while the lists are unchanged.
            uint32_t index = 0;
            const auto start = static_cast<uint32_t>(in.U(4)), count = static_cast<uint32_t>(in.U(5));
            for (const auto& [account, list] : m_mapLists) {
                for (const SimListing& l : list) {
                    if (l.u64Din != din) continue;
                    if (index >= start && index < start + count) {
                        CBIBuffer binder;
                        PutVarintField(binder, 1, account);
                        PutVarintField(binder, 2, l.dwUserType);
                        PutBytesField(reply, 3, binder);
                    }
                    ++index;
                }
            }
            PutVarintField(reply, 4, index);
            return 0;
        }
        case kCmdBindState: {
            const auto productId = static_cast<uint32_t>(in.U(1));
            const std::string serial = in.S(2);
            // The device is found by product and serial number, and the lowest matching din
            // answers. Any listing counts as bound, even an invitation, while `admin` stays 0 if
            // nobody administers the device.
            for (const auto& [din, device] : m_mapDevices) {
                if (device.dwProductId != productId || device.strSerialNum != serial) continue;
                uint64_t admin = 0;
                bool bound = false;
                for (const auto& [account, list] : m_mapLists) {
                    for (const SimListing& l : list) {
                        if (l.u64Din != din) continue;
                        bound = true;
                        if (l.dwUserType == kSimAdmin) admin = account;
                    }
                }
                PutVarintField(reply, 1, bound ? 1 : 0);
                PutVarintField(reply, 2, din);
                PutVarintField(reply, 3, admin);
                PutVarintField(reply, 4, device.dwAttribute);
                PutBytesField(reply, 5, Text(device.strPublicName));
                return 0;
            }
            // An unknown serial number is not an error: the result is 0 and the body says "not
            // bound" without a din.
            PutVarintField(reply, 1, 0);
            return 0;
        }
        // An envelope that does not parse has command 0 and ends up here too.
        default:
            return kSimNoSuchDevice;
    }
}

std::optional<CBIBuffer> DeviceDatabase::HandleStatus(const SimRequest& request) {
    const Msg query = Msg(request.bufBody).Sub(1);
    std::lock_guard lock(m_mutex);
    m_vecCommands.push_back(request.strServiceCmd);
    CBIBuffer entries;
    for (uint64_t din : query.AllU(2)) {
        CBIBuffer entry;
        PutVarintField(entry, 1, din);
        auto device = m_mapDevices.find(din);
        // Looked up with find so that a query creates no device. An unknown din is still answered,
        // with an entry that holds its number and no status block: asking for 6 and 99 gives a
        // full entry for 6 and {1: 99}.
        if (device != m_mapDevices.end()) {
            const SimDeviceEntry& d = device->second;
            CBIBuffer s, bid, bidOuter, platform, inner;
            PutVarintField(s, 2, d.dwStatus);
            PutVarintField(bid, 3, d.dwSSOBid);
            PutVarintField(bid, 4, d.dwProductVersion);
            PutBytesField(bidOuter, 2, bid);
            PutBytesField(s, 31, bidOuter);
            PutVarintField(platform, 1, d.dwPlatform);
            PutBytesField(platform, 2, Text(d.strSubPlatform));
            PutBytesField(platform, 3, Text(d.strVersion));
            PutBytesField(platform, 4, Text(d.strSubVersion));
            PutBytesField(s, 37, platform);
            PutBytesField(inner, 2, s);
            PutBytesField(entry, 2, inner);
        }
        PutBytesField(entries, 1, entry);
    }
    CBIBuffer result, answer;
    PutVarintField(result, 1, 0);
    PutBytesField(answer, 1, result);
    PutBytesField(answer, 2, entries);
    return answer;
}

std::optional<SimDeviceInfo> DeviceDatabase::DeviceInfo(uint64_t din) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_mapDevices.find(din);
    if (it == m_mapDevices.end()) return std::nullopt;
    // Copies the entry, so the caller can use it after the lock is released.
    SimDeviceInfo info{it->second, 0};
    if (const auto product = m_mapProducts.find(it->second.dwProductId); product != m_mapProducts.end()) {
        info.dwDeviceType = product->second.dwDeviceType;
    }
    return info;
}

std::optional<CBIBuffer> DeviceDatabase::HandleProduct(const SimRequest& request) {
    const auto productId = static_cast<uint32_t>(Msg(RawCSBody(request.bufBody)).U(1));
    std::lock_guard lock(m_mutex);
    m_vecCommands.push_back(request.strServiceCmd);
    auto it = m_mapProducts.find(productId);
    CBIBuffer answer;
    if (it == m_mapProducts.end()) {
        PutVarintField(answer, 1, kSimNoSuchDevice);  // no product block: the client reports 2
        // The outer result stays 0 because the message itself was handled; the failure is told in
        // field 1 of the answer.
        return RawCSReply(0, answer);
    }
    const SimProduct& p = it->second;
    CBIBuffer block;
    PutVarintField(block, 1, p.dwDeviceType);
    PutVarintField(block, 3, p.dwBindType);
    PutBytesField(block, 7, Text(p.strSoftapPass));
    PutBytesField(block, 25, Text(p.strDeviceName));
    // An unset optional leaves its field out, which a client can tell from a value of 0 that was
    // set.
    if (p.dwConnectNetType) PutVarintField(block, 29, *p.dwConnectNetType);
    if (p.dwWifiConfigType) PutVarintField(block, 30, *p.dwWifiConfigType);
    PutVarintField(answer, 1, 0);
    PutVarintField(answer, 2, p.dwProductId);
    PutBytesField(answer, 3, block);
    return RawCSReply(0, answer);
}

std::optional<CBIBuffer> DeviceDatabase::HandleNetLink(const SimRequest& request) {
    const Msg query(RawCSBody(request.bufBody));
    const auto productId = static_cast<uint32_t>(query.Sub(2).U(1));
    std::lock_guard lock(m_mutex);
    m_vecCommands.push_back(request.strServiceCmd);
    auto it = m_mapProducts.find(productId);
    CBIBuffer inner, answer;
    if (it != m_mapProducts.end()) {
        // A text's position decides its field number: the first goes to 4 and a seventh to 10.
        // Empty texts are written as well, so those after them keep their numbers.
        uint32_t field = 4;
        for (const std::string& text : it->second.vecNetLinkTexts) PutBytesField(inner, field++, Text(text));
    }
    PutVarintField(answer, 1, kNetLinkCommand);
    PutVarintField(answer, 2, it == m_mapProducts.end() ? kSimNoSuchDevice : 0);
    PutBytesField(answer, 3, inner);
    return RawCSReply(0, answer);
}

void DeviceDatabase::PushNotice13(uint64_t tinyId, uint64_t din, uint32_t type, const std::string& text,
                                  bool serverRoute) {
    CBIBuffer body;
    PutVarintField(body, 1, type);
    PutBytesField(body, 2, Text(text));
    Push(tinyId, din, 0x13, body, serverRoute);
}

void DeviceDatabase::PushNotice23(uint64_t tinyId, uint64_t din, uint64_t account,
                                  const SimMemberChange& change, uint64_t sender) {
    CBIBuffer accounts, one, detail, body;
    for (uint64_t a : change.vecAccounts) PutVarintField(accounts, 1, a);
    // Kind 3 carries a single account, so just the first is used; with an empty list its block is
    // empty.
    if (!change.vecAccounts.empty()) PutVarintField(one, 1, change.vecAccounts.front());
    PutVarintField(detail, 1, change.dwKind);
    if (change.dwKind == 1) PutBytesField(detail, 2, accounts);
    if (change.dwKind == 2) PutBytesField(detail, 3, accounts);
    if (change.dwKind == 3) PutBytesField(detail, 4, one);
    PutVarintField(body, 1, din);
    PutVarintField(body, 2, account);
    PutBytesField(body, 3, detail);
    // With sender 0 the notice names the device as its origin and takes the server route.
    // Otherwise it names `sender` and takes the peer route.
    Push(tinyId, sender == 0 ? din : sender, 0x23, body, sender == 0);
}

// Pushes in the layout without SSO framing: root 1 head, 2 body.
void DeviceDatabase::Push(uint64_t tinyId, uint64_t from, uint32_t subType, const CBIBuffer& body,
                          bool serverRoute) {
    // The sink is copied under the lock and called after its release, so it may call back into the
    // database without a deadlock. For the same reason callers must not hold the mutex.
    PushSink sink;
    CBIBuffer push;
    uint16_t msgSeq = 0;
    {
        std::lock_guard lock(m_mutex);
        sink = m_pushSink;
        // Incremented before use, so the first notice is number 1, whereas the push sequence below
        // is handed out first and starts at 0x6000.
        const uint32_t seq = ++m_dwNoticeSeq;
        const uint32_t now = vx_time();
        CBIBuffer type, route, address, head, bodyBlock;
        PutVarintField(type, 1, kMsgTypeCC);
        PutVarintField(type, 2, subType);
        PutVarintField(type, 3, seq);
        PutVarintField(type, 4, 0x5EED0000u + seq);  // the message random: each notice is a new message
        PutVarintField(type, 5, now);
        PutVarintField(type, 6, now);
        PutVarintField(route, 1, from);
        // From device 5 to account 9 the address is {6: {1: 5, 3: 1}} by the server route and {2:
        // {1: 5, 2: 9}} by the peer route. The receiving account appears in the latter alone.
        if (serverRoute) {
            PutVarintField(route, 3, kServiceClientType);
            PutBytesField(address, 6, route);
        } else {
            PutVarintField(route, 2, tinyId);
            PutBytesField(address, 2, route);
        }
        PutBytesField(head, 1, type);
        PutBytesField(head, 2, address);
        PutBytesField(bodyBlock, 2, body);
        PutBytesField(push, 1, head);
        PutBytesField(push, 2, bodyBlock);
        msgSeq = m_wPushSeq++;
    }
    // Calling an empty std::function would throw. A dropped notice has used up its sequence
    // numbers all the same.
    if (!sink) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "notice without a push sink: dropped");
        return;
    }
    sink(msgSeq, push);
}

}  // namespace sim
