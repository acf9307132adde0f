// The user's devices in the host's contact list, end to end: the plug-in started from the host's
// class table in the stand-in host, signed in to the simulated back end, its extension manager
// attached to the host's contact list. Time is the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host_contact_list.h"
#include "plugin/contact_list_ext_mgr.h"
#include "plugin/device_list_provider.h"
#include "sim/device_database.h"
#include "tests/plugin_host.h"

namespace {

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint32_t kCameraPid = 1000000202;
constexpr uint64_t kHall = 9100000001ULL;   // online
constexpr uint64_t kPorch = 9100000002ULL;  // offline
constexpr uint64_t kYard = 9100000003ULL;   // online
constexpr uint8_t kFolder = contactlist::kDeviceFolderId;

// A folder listener besides the host's own.
class Listener final : public com::HostObject<IContactFolderListener> {
public:
    HRESULT MoveUinFromOneFolderToAnother(uint8_t, uint32_t) override { return S_OK; }
    HRESULT DelContactFromFolderAndRefresh(uint8_t folder, uint32_t uin) override {
        deleted.push_back({folder, uin});
        return S_OK;
    }
    HRESULT GetFolderIdFromUin(uint32_t, uint8_t*) override { return E_FAIL; }
    std::vector<std::pair<uint8_t, uint32_t>> deleted;
};

class ContactListE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::LoginAccount account;
        account.u64TinyId = kTinyId;
        account.bufA2 = CBIBuffer("a2-ticket");
        account.bufD2 = CBIBuffer("d2-ticket");
        account.bufD2Key = CBIBuffer("0123456789abcdef");
        host.login.SetAccount(kAccount, account);
        db.SetPushSink(host.HostPushSink());
        db.AddProduct({kCameraPid, "Camera", 2});
        // Shown by their remarks.
        for (uint64_t din : {kHall, kPorch, kYard}) {
            db.AddDevice({din, kCameraPid, "CAM-" + Remark(din), "", "", din == kPorch ? 20u : 10u});
            db.List(kTinyId, {din, sim::kSimAdmin, Remark(din)});
        }
        host.OnMain([&] {
            list = std::make_unique<host::HostContactList>(host.host->Context());
            host.host->Context()->SubscribeHostEvent(IID_OF(IContactFolderListener), GUID_NULL, nullptr,
                                                     static_cast<IContactFolderListener*>(listener.get()));
        });
        host.Start();
        host.Settle();
        host.OnMain(
            [&] { ASSERT_TRUE(list->Attach(host.objects->Object(plugin::CNEXContactListExtMgr::kClsid))); });
    }
    void TearDown() override {
        host.OnMain([&] { list->Detach(); });
        host.objects->Stop();
        host.OnMain([&] { list.reset(); });
        // The host's link may still carry a request to the back end's services, which go before the host.
        host.faults.TakeDown();
    }
    // The contact number the device list gave the device.
    uint32_t Uin(uint64_t din) {
        uint32_t uin = 0;
        host.OnMain([&] {
            plugin::DeviceItemPtr item;
            if (plugin::GetDeviceItem(din, item)) uin = item->m_dwUin;
        });
        if (uin != 0) m_uins[din] = uin;
        return m_uins[din];  // a device that left keeps the number it had
    }
    static std::string Remark(uint64_t din) {
        return din == kHall ? "hall" : din == kPorch ? "porch" : "yard";
    }
    std::string Dump() {
        std::string dump;
        host.OnMain([&] { dump = list->Dump(); });
        return dump;
    }

    tests::PluginHost host{kAccount};
    sim::DeviceDatabase db{host.backend};
    CComPtr<Listener> listener{new Listener};
    std::unique_ptr<host::HostContactList> list;
    std::map<uint64_t, uint32_t> m_uins;
};

TEST_F(ContactListE2ETest, TheFolderFollowsTheBackEndsDevicesAndTheAccount) {
    // Online before offline, then by contact number.
    // The tooltip tells the device's own state; the status, and the head's offline look, also the account's.
    bool accountOnline = true;
    const auto folder = [&](std::vector<std::pair<uint64_t, bool>> shown) {
        std::string dump = "folder 0 \"Friends\"\nfolder 228 \"My devices\"\n";
        for (const auto& [din, online] : shown) {
            dump += "  " + std::to_string(Uin(din)) + " \"" + Remark(din) + "\" status " +
                    (online && accountOnline ? "10" : "20") + " tooltip \"" +
                    (online ? "Online" : "Offline") + "\" head NEXres:Default40.png" +
                    (online && accountOnline ? "" : " grey") + "\n";
        }
        return dump;
    };
    const auto ordered = [&](std::vector<std::pair<uint64_t, bool>> shown) {
        std::sort(shown.begin(), shown.end(), [&](const auto& a, const auto& b) {
            return a.second != b.second ? a.second : Uin(a.first) < Uin(b.first);
        });
        return folder(shown);
    };
    EXPECT_EQ(Dump(), ordered({{kHall, true}, {kPorch, false}, {kYard, true}}));

    // The hall camera goes offline; the next status fetch (the 180 s timer, then 3 s) shows it.
    db.SetStatus(kHall, 20);
    host.clock->Advance(180'000 + 3000);
    EXPECT_EQ(Dump(), ordered({{kHall, false}, {kPorch, false}, {kYard, true}}));

    // The account offline shows every device offline; back online, the list is asked again.
    host.OnMain([&] { list->SetAccountStatus(contactlist::kOffline); });
    accountOnline = false;
    EXPECT_EQ(Dump(), folder({{kYard, true}, {kHall, false}, {kPorch, false}}));  // sorted before it went
    db.SetStatus(kHall, 10);
    host.OnMain([&] { list->SetAccountStatus(contactlist::kOnline); });
    accountOnline = true;
    host.Settle();
    EXPECT_EQ(Dump(), ordered({{kHall, true}, {kPorch, false}, {kYard, true}}));

    // An unbound device leaves the folder and every folder listener hears it.
    const uint32_t porch = Uin(kPorch);
    CComPtr<INEXEngine> engine;
    ASSERT_EQ(host.engine.QueryInterface(engine), S_OK);
    host.OnMain([&] { ASSERT_EQ(engine->UnBindDevice(kPorch), S_OK); });
    host.Settle();
    EXPECT_EQ(Dump(), ordered({{kHall, true}, {kYard, true}}));
    EXPECT_EQ(listener->deleted, (std::vector<std::pair<uint8_t, uint32_t>>{{kFolder, porch}}));
}

}  // namespace
