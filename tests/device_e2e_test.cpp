// Devices end to end: the flat API and the device manager on "Main", the device-net channel, the
// fake host channel and the simulated back end's device database (list, bind, status, products
// and bind notices).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/devices/device_mgr.h"
#include "core/testing/recording_listener.h"
#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/backend.h"
#include "sim/backend_login.h"
#include "sim/device_database.h"
#include "sim/fake_host_channel.h"

namespace {

using core::testing::RecordingListener;

constexpr uint64_t kAccount = 123456789;
constexpr uint64_t kOther = 555000111;
constexpr uint64_t kTinyId = 0x0011223344556677ULL;
// Product numbers here have ten digits. A nine-digit one is dropped before it is sent, as the
// product query test shows.
constexpr uint32_t kLampPid = 1000000101;
constexpr uint32_t kCamPid = 1000000202;
constexpr uint64_t kLamp = 9100000001ULL;      // the account administers it; online
constexpr uint64_t kCamera = 9100000002ULL;    // the account is a member; offline
constexpr uint64_t kPlug = 9100000003ULL;      // the account is invited to bind it
constexpr uint64_t kStranger = 9100000099ULL;  // no account lists it

std::string Din(uint64_t din) { return std::to_string(din); }

// A test takes Mark(), acts, runs the due tasks with Settle() and compares Since(mark) with the
// full list of expected events. As the comparison is exact, an extra, missing or reordered event
// fails it. The database plays the back end, so a test can also look at what really changed there.
class DeviceE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(DeviceSdkApi::Initialize(m_dir.Path(), &core::testing::ProcessListener()));
        DeviceSdkApi::InitFileTransfer((m_dir.Path() + "/recv").c_str(), nullptr);
        host = std::make_unique<sim::FakeHostChannel>(backend);
        login.SetAccount(kAccount, sim::AccountWithTickets(kTinyId));

        db.SetPushSink([this](uint16_t seq, const CBIBuffer& body) { host->InjectPush(seq, body); });
        // The two empty braces leave optional fields unset, so the client has to derive the values
        // from the bind type, here 5, which gives net type 2. The camera below does send the first
        // of them, 7, which is taken as it is, and leaves out the second, so its bind type 9 gives
        // Wi-Fi config type 1.
        db.AddProduct({kLampPid,
                       "Lamp",
                       3,
                       5,
                       {},
                       {},
                       "secret",
                       {"reset", "up", "content", "img", "voice", "s1", "s2"}});
        db.AddProduct({kCamPid, "Camera", 7, 9, 7, {}, "", {}});
        // The number after the empty text is the status the back end will answer: 10 reads as
        // online, 20 as offline. The lamp's 77 and 3 come back as dwSSOBid and dwProductVersion.
        // The camera's version 9 must not show up, because it is offline.
        db.AddDevice({kLamp, kLampPid, "LAMP-1", "Desk lamp", "", 10, 77, 3, 2, "sub", "1.3", "0"});
        db.AddDevice({kCamera, kCamPid, "CAM-1", "Hall camera", "", 20, 0, 9, 0, "", "", ""});
        db.AddDevice({kPlug, kLampPid, "PLUG-1", "Plug", "tok", 20});
        db.AddDevice({kStranger, kCamPid, "CAM-9", "Stranger", "", 20});
        // The camera is listed by two accounts so that unbinding it for one can be seen to leave
        // the other. The plug is only invited and has no administrator, which decides the role its
        // binder gets.
        db.List(kTinyId, {kLamp, sim::kSimAdmin, ""});
        db.List(kTinyId, {kCamera, sim::kSimMember, "hall"});
        db.List(kTinyId, {kPlug, sim::kSimInvited, ""});
        db.List(kOther, {kCamera, sim::kSimAdmin, ""});

        ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
        Settle();
        // Comparing from event 0 also shows that login alone fetches no device list. The first
        // read of the list does that, in FetchList.
        ASSERT_EQ(Since(0), std::vector<std::string>{"OnLogin(0,)"});
    }
    void TearDown() override { host.reset(); }

    void Settle() { clock->Advance(0); }
    // Returns the events from position `from` to the end. The start is clamped to the size, so a
    // mark beyond the end gives an empty list rather than an invalid range.
    std::vector<std::string> Since(size_t from) const {
        const auto events = core::testing::ProcessListener().Events();
        return {events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())), events.end()};
    }
    size_t Mark() const { return core::testing::ProcessListener().Events().size(); }
    // The first fetch, started by the first read of the list.
    void FetchList() {
        std::vector<tag_st_device_info> cached;
        // This read returns at once with the still empty cache and starts the fetch as a side
        // effect. The list is there only after Settle.
        DeviceSdkApi::GetDeviceList(&cached);
        EXPECT_TRUE(cached.empty());
        Settle();
    }
    tag_st_device_info Device(uint64_t din) {
        tag_st_device_info record;
        // A failed lookup marks the test as failed but does not stop it; the caller then gets a
        // default record, so further checks on it may fail too.
        EXPECT_TRUE(DeviceSdkApi::GetDeviceInfo(din, &record));
        return record;
    }

    vx::ScopedManualClock clock;  // before "Main" and the host's task start
    vx::testing::ScopedTempDir m_dir{"nex_device_e2e"};
    sim::Backend backend;
    sim::LoginService login{backend};
    sim::DeviceDatabase db{backend};
    std::unique_ptr<sim::FakeHostChannel> host;
};

TEST_F(DeviceE2ETest, TheFetchedListIsMergedSavedAndReportedThenStatusAndProductsAndANewProcessShowsIt) {
    const size_t mark = Mark();
    FetchList();
    // The arguments are the device or product number, the operation, the result and an account.
    // The list (10) comes first, then the status of its devices (11), each followed by a change
    // notice, then the products (5). The lamp and the plug share a product, so three devices need
    // only two product queries.
    EXPECT_EQ(Since(mark),
              (std::vector<std::string>{"OnDeviceOperationRst(0,10,0,0)", "OnSvrDeviceListChange()",
                                        "OnDeviceOperationRst(0,11,0,0)", "OnSvrDeviceListChange()",
                                        "OnDeviceOperationRst(" + std::to_string(kLampPid) + ",5,0,0)",
                                        "OnDeviceOperationRst(" + std::to_string(kCamPid) + ",5,0,0)"}));
    // Shorter keys first: the camera's key is one byte shorter than the lamp's and the plug's.
    std::vector<tag_st_device_info> list;
    DeviceSdkApi::GetDeviceList(&list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].u64Din, kCamera);
    EXPECT_EQ(list[1].u64Din, kLamp);
    EXPECT_EQ(list[2].u64Din, kPlug);
    EXPECT_EQ(list[0].strRemark, "hall");
    const tag_st_device_info lamp = Device(kLamp);
    EXPECT_EQ(lamp.strName, "Desk lamp");
    EXPECT_EQ(lamp.dwUserType, 1u);
    EXPECT_EQ(lamp.dwUserStatus, kUserStatusOnline);
    EXPECT_EQ(lamp.dwSSOBid, 77u);
    EXPECT_EQ(lamp.dwProductVersion, 3u);
    EXPECT_EQ(lamp.strSSOBid_Version, "1.3");
    const tag_st_device_info camera = Device(kCamera);
    EXPECT_EQ(camera.dwUserStatus, kUserStatusOffline);
    EXPECT_EQ(camera.dwProductVersion, 0xFFFFFFFFu);  // offline: the answer's version is not taken

    tag_st_product_info product;
    ASSERT_TRUE(DeviceSdkApi::GetProductInfo(kLampPid, &product));
    EXPECT_EQ(product.strDeviceName, "Lamp");
    EXPECT_EQ(product.dwConnectNetType, 2u);  // bind type 5 without field 29
    EXPECT_EQ(product.dwWifiConfigType, 0u);
    ASSERT_TRUE(DeviceSdkApi::GetProductInfo(kCamPid, &product));
    EXPECT_EQ(product.strDeviceName, "Camera");
    EXPECT_EQ(product.dwConnectNetType, 7u);
    EXPECT_EQ(product.dwWifiConfigType, 1u);  // bind type 9 without field 30

    // A new process: a fresh manager over the same data folder shows the stored list before any fetch.
    auto* fresh = new CDeviceMgr;  // kept, as the process-wide one is: its sinks stay registered
    // Loading is called by hand because this manager is not the one the SDK set up. Devices and
    // products are stored and loaded separately, hence the second load further down.
    fresh->LoadLocalDeviceData();
    std::vector<tag_st_device_info> stored;
    fresh->CopyDeviceList(&stored);
    ASSERT_EQ(stored.size(), 3u);
    // Status is not carried over from the last run: the lamp was online when the list was saved
    // and still loads as offline.
    for (const tag_st_device_info& record : stored) EXPECT_EQ(record.dwUserStatus, kUserStatusOffline);
    EXPECT_EQ(stored[1].strName, "Desk lamp");
    EXPECT_EQ(stored[1].dwSSOBid, 77u);
    EXPECT_EQ(stored[1].dwProductVersion, 3u);
    EXPECT_EQ(stored[0].strRemark, "hall");
    // Reading the stored list does not count as a fetch, so the manager still knows that it has no
    // answer from the back end yet.
    EXPECT_EQ(fresh->GetFetchState(), CDeviceMgr::kNeverFetched);
    fresh->LoadProductInfoList();
    // `product` still holds the camera's values from above, with net type 7. The zero expected
    // below therefore also shows that the lookup overwrites the whole record.
    ASSERT_TRUE(fresh->GetProductInfo(kLampPid, &product));
    EXPECT_EQ(product.strDeviceName, "Lamp");
    EXPECT_EQ(product.strSoftapPass, "secret");
    EXPECT_EQ(product.dwConnectNetType, 0u);  // not stored
}

TEST_F(DeviceE2ETest, BindUnbindEraseAndRemarkReportTheirCodesAndChangeTheBackEnd) {
    FetchList();
    size_t mark = Mark();
    ASSERT_TRUE(DeviceSdkApi::SetRemark(kLamp, "desk"));
    Settle();
    // The change notice comes before the result, so an application that reacts to the result
    // already finds the new remark in the list.
    EXPECT_EQ(Since(mark), (std::vector<std::string>{"OnSvrDeviceListChange()",
                                                     "OnDeviceOperationRst(" + Din(kLamp) + ",4,0,0)"}));
    EXPECT_EQ(Device(kLamp).strRemark, "desk");

    EXPECT_FALSE(DeviceSdkApi::BindDevice(kCamera));  // only invited devices bind through the flat API
    mark = Mark();
    ASSERT_TRUE(DeviceSdkApi::BindDevice(kPlug));
    Settle();
    // The bind ends before the product query it started is answered.
    EXPECT_EQ(Since(mark),
              (std::vector<std::string>{"OnSvrDeviceListChange()", "OnNfcDeviceListChange()",
                                        "OnDeviceOperationRst(" + Din(kPlug) + ",2,0,0)",
                                        "OnDeviceOperationRst(" + std::to_string(kLampPid) + ",5,0,0)"}));
    EXPECT_EQ(Device(kPlug).dwUserType, 1u);  // nobody administered it
    // A fresh bind is shown as online without asking. The database has the plug at status 20, so
    // the next status query, run by the timer below, puts it right to offline.
    EXPECT_EQ(Device(kPlug).dwUserStatus, kUserStatusOnline);
    mark = Mark();
    clock->Advance(CDeviceMgr::kStatusTimerMs);  // the status of every listed device, once
    EXPECT_EQ(Since(mark),
              (std::vector<std::string>{"OnDeviceOperationRst(0,11,0,0)", "OnSvrDeviceListChange()"}));
    EXPECT_EQ(Device(kPlug).dwUserStatus, kUserStatusOffline);

    mark = Mark();
    // One call covers two operations, chosen by the account's role: a member's unbind is reported
    // as 7, an administrator's erase as 3. A device that is not listed is refused at once and
    // leaves no event.
    ASSERT_TRUE(DeviceSdkApi::UnBindDevice(kCamera));  // a member: unbind
    ASSERT_TRUE(DeviceSdkApi::UnBindDevice(kLamp));    // the administrator: erase
    EXPECT_FALSE(DeviceSdkApi::UnBindDevice(kStranger));
    Settle();
    EXPECT_EQ(Since(mark), (std::vector<std::string>{
                               "OnSvrDeviceListChange()", "OnDeviceOperationRst(" + Din(kCamera) + ",7,0,0)",
                               "OnSvrDeviceListChange()", "OnDeviceOperationRst(" + Din(kLamp) + ",3,0,0)"}));
    // The plug was an invitation before; binding turned it into an administrator listing in the
    // back end too, not just in the client's copy.
    EXPECT_EQ(db.Listings(kTinyId), (std::vector<sim::SimListing>{{kPlug, sim::kSimAdmin, ""}}));
    EXPECT_TRUE(db.Listings(kOther).size() == 1u);  // unbinding the camera left its administrator
    std::vector<tag_st_device_info> list;
    DeviceSdkApi::GetDeviceList(&list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].u64Din, kPlug);

    const std::vector<std::string> commands = db.Commands();
    for (const char* sent :
         {"KelpSvc_device.0x61d", "KelpSvc_device.0x632", "KelpSvc_device.0x631", "KelpSvc_device.0x630"}) {
        // Exactly once each also proves that the refused calls, binding the camera and unbinding
        // the stranger, sent nothing.
        EXPECT_EQ(std::count(commands.begin(), commands.end(), sent), 1) << sent;
    }
}

TEST_F(DeviceE2ETest, BindNoticesByKindAndRoute) {
    FetchList();
    // What a notice that triggers a new fetch must produce. No product query follows, because
    // FetchList has already brought both products.
    const std::vector<std::string> fetched = {"OnDeviceOperationRst(0,10,0,0)", "OnSvrDeviceListChange()",
                                              "OnDeviceOperationRst(0,11,0,0)", "OnSvrDeviceListChange()"};
    auto with = [](std::vector<std::string> first, const std::vector<std::string>& then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    // One notice and the exact events it must cause. The cases share one fixture and run in order,
    // so each starts from the state the earlier ones left: the lamp, for example, stays another
    // account's until a later case fetches the list again.
    struct Case {
        const char* name;
        uint32_t subType;  // 0x13: notice type in `kindOrType`; 0x23: member-change kind
        uint32_t kindOrType;
        uint64_t din;
        uint64_t account;  // 0x23 field 2
        std::vector<uint64_t> accounts;
        uint64_t sender;  // 0: the service; otherwise the peer that sends it
        std::vector<std::string> events;
    };
    // Builds the text of one operation event. For operation 18, a change of administrator, the
    // third field tells whom it concerns: 2 when the account itself takes over, 1 when another
    // account does, 0 when the device is not in the list.
    auto rst = [](uint64_t din, int operation, int result, uint64_t account) {
        return "OnDeviceOperationRst(" + Din(din) + "," + std::to_string(operation) + "," +
               std::to_string(result) + "," + Din(account) + ")";
    };
    const std::string listChanged = "OnSvrDeviceListChange()";
    // kForger stands for a peer that is neither the service nor the device concerned. In the 0x23
    // cases, a member change of a listed device counts from the service or from that device
    // itself, and a notice about an unlisted device counts only from the service.
    constexpr uint64_t kService = 0, kForger = 777000333;
    // clang-format off
    const Case cases[] = {
        {"admin unbind",              0x13, 2, kCamera, 0, {}, kService,
         with({"OnAdminUnBind(" + Din(kCamera) + ",2,gone)"}, fetched)},
        {"list changed",              0x13, 4, kLamp, 0, {}, kService, fetched},
        {"member notice by 0x13",     0x13, 6, kLamp, 0, {}, kService, {rst(kLamp, 16, 0, 0)}},
        {"type 0 does nothing",       0x13, 0, kLamp, 0, {}, kService, {}},
        {"members added: self left out, repeats once",
                                      0x23, 1, kCamera, 0, {kAccount, kOther, kAccount, kOther}, kService,
         {rst(kCamera, 15, 0, kOther)}},
        {"members removed",           0x23, 2, kCamera, 0, {kOther}, kService, {rst(kCamera, 17, 0, kOther)}},
        {"member left",               0x23, 3, kCamera, 0, {kOther}, kService, {rst(kCamera, 16, 0, kOther)}},
        {"unknown kind",              0x23, 4, kCamera, 0, {kOther}, kService, {}},
        {"self made administrator",   0x23, 5, kCamera, kAccount, {}, kService,
         {listChanged, rst(kCamera, 18, 2, kAccount)}},
        {"another made administrator, forged by a peer", 0x23, 5, kLamp, kOther, {}, kForger, {}},
        {"another made administrator", 0x23, 5, kLamp, kOther, {}, kService, {listChanged, rst(kLamp, 18, 1, kOther)}},
        {"listed device, from a peer", 0x23, 2, kLamp, 0, {kOther}, kOther, {}},
        {"listed device, from itself", 0x23, 2, kLamp, 0, {kOther}, kLamp, {rst(kLamp, 17, 0, kOther)}},
        {"unknown device, from the service", 0x23, 5, kStranger, kAccount, {}, kService,
         with({rst(kStranger, 18, 0, kAccount)}, fetched)},
        {"unknown device, from a peer", 0x23, 1, kStranger, 0, {kOther}, kForger, {}},
        {"unknown device, from itself", 0x23, 1, kStranger, 0, {kOther}, kStranger, {}},
        {"unknown device sends 0x13 as a peer", 0x13, 1, kStranger, 0, {}, kStranger, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t mark = Mark();
        // The two notice kinds are pushed differently: 0x13 takes only a flag for whether the
        // service sends it, 0x23 takes the sender's number. The text "gone" reappears in the
        // administrator's unbind event.
        if (c.subType == 0x13) {
            db.PushNotice13(kTinyId, c.din, c.kindOrType, "gone", c.sender == kService);
        } else {
            db.PushNotice23(kTinyId, c.din, c.account, {c.kindOrType, c.accounts}, c.sender);
        }
        Settle();
        // An empty list in a case is a real check: the notice must cause no event at all.
        EXPECT_EQ(Since(mark), c.events);
    }
    // A notice's change of administrator is the manager's own until the next fetch brings the
    // back end's view: the lamp, made another's above, is the account's again.
    EXPECT_EQ(Device(kLamp).dwUserType, 1u);
}

TEST_F(DeviceE2ETest, ProductQueriesFileEachAnswerUnderItsOwnProduct) {
    FetchList();
    const size_t mark = Mark();
    DeviceSdkApi::FetchProductInfo(123456789);   // nine digits: nothing is sent
    DeviceSdkApi::FetchProductInfo(1000009999);  // unknown to the back end
    // The camera's product is already known from FetchList, yet an explicit request is sent again
    // and reported again.
    DeviceSdkApi::FetchProductInfo(kCamPid);
    Settle();
    // The result 2 in the first event is the back end's answer for the unknown product. It is
    // filed under that product's number and must not disturb the camera's answer that follows.
    EXPECT_EQ(Since(mark),
              (std::vector<std::string>{"OnDeviceOperationRst(1000009999,5,2,0)",
                                        "OnDeviceOperationRst(" + std::to_string(kCamPid) + ",5,0,0)"}));
    tag_st_product_info product;
    // Neither the failed query nor the one never sent leaves an empty record behind: the lookup
    // itself fails.
    EXPECT_FALSE(DeviceSdkApi::GetProductInfo(1000009999, &product));
    EXPECT_FALSE(DeviceSdkApi::GetProductInfo(123456789, &product));
    ASSERT_TRUE(DeviceSdkApi::GetProductInfo(kCamPid, &product));
    EXPECT_EQ(product.strDeviceName, "Camera");
}

}  // namespace
