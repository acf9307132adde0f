// The session under faults: the flat API and the core on "Main", the device-net channel, the fake
// host channel and the simulated back end, with the link and the back end misbehaving on cue.
// Every scenario checks the same contract: each login and each send ends in exactly one outcome,
// no push reaches the listener twice, and the session works again once the fault is gone.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/im_engine.h"
#include "core/messaging/data_point.h"
#include "core/testing/recording_listener.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/backend.h"
#include "sim/backend_devices.h"
#include "sim/backend_login.h"
#include "sim/device_database.h"
#include "sim/fake_host_channel.h"
#include "sim/fault_backend.h"
#include "sim/host_link.h"

namespace {

using core::testing::RecordingListener;

constexpr uint64_t kAccount = 123456789;
constexpr uint64_t kTinyId = 0x0011223344556677ULL;
constexpr uint64_t kLamp = 9000000002ULL;
constexpr uint64_t kSensor = 9000000001ULL;
constexpr uint32_t kLampPid = 1000000101;
constexpr uint64_t kHostTimeOutMs = 3 * 5000;  // tries × timeout of a login and of a send
constexpr uint32_t kNoReply = 0x20002;

std::string SendResult(uint32_t result, uint32_t cookie) {
    return "OnSendCCDataPointAskAckResult(" + std::to_string(result) + "," + std::to_string(kLamp) + "," +
           std::to_string(cookie) + ")";
}

// A fault applied to the next request, and undone after it.
struct Fault {
    const char* name;
    std::function<void(sim::FaultBackend&, sim::FakeHostChannel&)> strike;
    std::function<void(sim::FaultBackend&, sim::FakeHostChannel&)> undo;
};

const auto kNothing = [](sim::FaultBackend&, sim::FakeHostChannel&) {};

class FaultScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(DeviceSdkApi::Initialize(m_dir.Path(), &core::testing::ProcessListener()));
        DeviceSdkApi::InitFileTransfer((m_dir.Path() + "/recv").c_str(), nullptr);
        host = std::make_unique<sim::FakeHostChannel>(faults);
        login.SetAccount(kAccount, sim::AccountWithTickets(kTinyId));
        devices.SetAccount(kTinyId);
        devices.SetPushSink([this](uint16_t seq, const CBIBuffer& body) { host->InjectPush(seq, body); });
        devices.AddDevice(kLamp, {});
        devices.AddDevice(kSensor, {});
    }
    void TearDown() override { host.reset(); }

    void Settle() { clock->Advance(0); }
    // The lamp as a device of the account's list, with its product.
    void ListLamp() {
        sim::SimProduct product;
        product.dwProductId = kLampPid;
        product.strDeviceName = "Lamp";
        product.dwDeviceType = 3;
        db.AddProduct(product);
        sim::SimDeviceEntry lamp;
        lamp.u64Din = kLamp;
        lamp.dwProductId = kLampPid;
        lamp.strSerialNum = "LAMP-1";
        lamp.strName = "Desk lamp";
        db.AddDevice(lamp);
        db.List(kTinyId, {kLamp, sim::kSimAdmin, ""});
    }
    void LogIn() {
        const size_t before = core::testing::ProcessListener().EventsStarting("OnLogin(").size();
        ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
        Settle();
        ASSERT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").size(), before + 1);
        ASSERT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").back(), "OnLogin(0,)");
    }
    void SetLamp(uint32_t cookie) {
        std::string value = "on", type = "string";
        tag_st_data_point point;
        point.dwPropertyId = 5;
        point.bufValueData = {reinterpret_cast<uint8_t*>(value.data()), static_cast<uint32_t>(value.size())};
        point.bufValueType = {reinterpret_cast<uint8_t*>(type.data()), static_cast<uint32_t>(type.size())};
        DeviceSdkApi::SetDataPoint(kLamp, &point, 1, cookie, &DeviceSdkApi::NotifySendCCDataPointAskAckResult,
                                   true, 0xFFFFFFFF, 1);
    }

    vx::ScopedManualClock clock;  // before "Main" and the host's task start
    vx::testing::ScopedTempDir m_dir{"nex_fault_e2e"};
    sim::Backend backend;
    sim::LoginService login{backend};
    sim::DeviceService devices{backend};
    sim::DeviceDatabase db{backend};
    sim::FaultBackend faults{backend};
    std::unique_ptr<sim::FakeHostChannel> host;
};

// The faults of one request, in the order a scenario meets them.
std::vector<Fault> RequestFaults() {
    return {
        {"answer lost", [](auto& b, auto&) { b.DropNext(1); }, kNothing},
        {"answer twice", [](auto&, auto& h) { h.SetDuplicateAnswers(true); },
         [](auto&, auto& h) { h.SetDuplicateAnswers(false); }},
        {"answer after the time-out", [](auto&, auto& h) { h.SetAnswerDelayMs(kHostTimeOutMs + 5000); },
         [](auto&, auto& h) { h.SetAnswerDelayMs(0); }},
        {"damaged answer",
         [](auto& b, auto&) {
             b.ReplaceNextAnswer(CBIBuffer{0x28, 0xFF, 0x00, 0x29});
         },
         kNothing},
        {"empty answer", [](auto& b, auto&) { b.ReplaceNextAnswer(CBIBuffer()); }, kNothing},
        {"back end down", [](auto& b, auto&) { b.SetDown(true); }, [](auto& b, auto&) { b.SetDown(false); }},
        {"send refused", [](auto&, auto& h) { h.SetFailSends(true); },
         [](auto&, auto& h) { h.SetFailSends(false); }},
    };
}

// An answer that is no login reply is no answer: the login ends in its time-out.
TEST_F(FaultScenarioTest, EveryLoginEndsOnceAndTheNextOneSucceeds) {
    const std::map<std::string, std::string> expected = {
        {"answer lost", "OnLogin(3,)"},
        {"answer twice", "OnLogin(0,)"},
        {"answer after the time-out", "OnLogin(3,)"},
        {"damaged answer", "OnLogin(3,)"},
        {"empty answer", "OnLogin(3,)"},
        {"back end down", "OnLogin(3,)"},
        {"send refused", "OnLogin(2,)"},
    };
    for (const Fault& f : RequestFaults()) {
        SCOPED_TRACE(f.name);
        const size_t before = core::testing::ProcessListener().EventsStarting("OnLogin(").size();
        f.strike(faults, *host);
        ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
        Settle();
        f.undo(faults, *host);
        clock->Advance(kHostTimeOutMs + 10000);  // past the time-out and any late answer
        const auto logins = core::testing::ProcessListener().EventsStarting("OnLogin(");
        ASSERT_EQ(logins.size(), before + 1);
        EXPECT_EQ(logins.back(), expected.at(f.name));
        LogIn();
    }
    // The seven good logins and the four faulty ones that reached the back end.
    EXPECT_EQ(login.Requests().size(), 11u);
    EXPECT_EQ(faults.GetCounters().dropped, 1u);
    EXPECT_EQ(faults.GetCounters().replaced, 2u);
}

// A reply body that does not parse reads as result 0, as the send codec defines it; a packet that
// does not decode is no reply, and the send ends in its time-out.
TEST_F(FaultScenarioTest, EverySendEndsOnceAndTheNextOneSucceeds) {
    LogIn();
    const std::map<std::string, uint32_t> expected = {
        {"answer lost", kNoReply}, {"answer twice", 0},        {"answer after the time-out", kNoReply},
        {"damaged answer", 0},     {"empty answer", kNoReply}, {"back end down", kNoReply},
        {"send refused", 0x20001},
    };
    uint32_t cookie = 100;
    std::vector<std::string> want;
    for (const Fault& f : RequestFaults()) {
        SCOPED_TRACE(f.name);
        f.strike(faults, *host);
        SetLamp(++cookie);
        Settle();
        f.undo(faults, *host);
        clock->Advance(kHostTimeOutMs + 10000);
        want.push_back(SendResult(expected.at(f.name), cookie));
        SetLamp(++cookie);
        Settle();
        want.push_back(SendResult(0, cookie));
        EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult("), want);
    }
}

// The list fetch under each fault: one result of operation 10 each (a reply that is no envelope
// ends it as "no reply record"), and the next fetch fills the list.
TEST_F(FaultScenarioTest, EveryDeviceListFetchEndsOnceAndTheNextOneFillsTheList) {
    ListLamp();
    LogIn();
    const std::map<std::string, std::string> expected = {
        {"answer lost", "3"},    {"answer twice", "0"}, {"answer after the time-out", "3"},
        {"damaged answer", "4"}, {"empty answer", "3"}, {"back end down", "3"},
        {"send refused", "2"},
    };
    const std::string fetched = "OnDeviceOperationRst(0,10,";
    for (const Fault& f : RequestFaults()) {
        SCOPED_TRACE(f.name);
        const size_t before = core::testing::ProcessListener().EventsStarting(fetched).size();
        f.strike(faults, *host);
        ASSERT_TRUE(GetIMEngine()->FetchDeviceList());
        Settle();
        f.undo(faults, *host);
        clock->Advance(kHostTimeOutMs + 10000);
        auto results = core::testing::ProcessListener().EventsStarting(fetched);
        ASSERT_EQ(results.size(), before + 1);
        EXPECT_EQ(results.back(), fetched + expected.at(f.name) + ",0)");

        ASSERT_TRUE(GetIMEngine()->FetchDeviceList());
        Settle();
        results = core::testing::ProcessListener().EventsStarting(fetched);
        ASSERT_EQ(results.size(), before + 2);
        EXPECT_EQ(results.back(), fetched + "0,0)");
        std::vector<tag_st_device_info> list;
        DeviceSdkApi::GetDeviceList(&list);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].u64Din, kLamp);
    }
}

// The other device operations under each fault: each ends in exactly one result of its operation,
// and the same operation right after, without the fault, succeeds.
TEST_F(FaultScenarioTest, EveryDeviceOperationEndsOnceAndTheNextOneSucceeds) {
    ListLamp();
    LogIn();
    ASSERT_TRUE(GetIMEngine()->FetchDeviceList());
    Settle();
    struct Operation {
        const char* name;
        std::function<bool()> start;
        std::string result;  // the prefix of its result event
    };
    const Operation operations[] = {
        {"status", [] { return GetIMEngine()->QueryDeviceStatus({kLamp}); }, "OnDeviceOperationRst(0,11,"},
        {"product", [] { return GetIMEngine()->FetchProductInfo(kLampPid); },
         "OnDeviceOperationRst(" + std::to_string(kLampPid) + ",5,"},
        {"remark", [] { return DeviceSdkApi::SetRemark(kLamp, "desk"); },
         "OnDeviceOperationRst(" + std::to_string(kLamp) + ",4,"},
    };
    for (const Operation& op : operations) {
        for (const Fault& f : RequestFaults()) {
            SCOPED_TRACE(std::string(op.name) + ": " + f.name);
            const size_t before = core::testing::ProcessListener().EventsStarting(op.result).size();
            f.strike(faults, *host);
            ASSERT_TRUE(op.start());
            Settle();
            f.undo(faults, *host);
            clock->Advance(kHostTimeOutMs + 10000);
            ASSERT_EQ(core::testing::ProcessListener().EventsStarting(op.result).size(), before + 1);

            ASSERT_TRUE(op.start());
            Settle();
            const auto results = core::testing::ProcessListener().EventsStarting(op.result);
            ASSERT_EQ(results.size(), before + 2);
            EXPECT_EQ(results.back(), op.result + "0,0)");
        }
    }
}

// Two sends whose answers cross: each hears its own result once.
TEST_F(FaultScenarioTest, AnswersThatCrossReachTheirOwnSends) {
    LogIn();
    host->SetAnswerDelayMs(1000);
    SetLamp(1);
    Settle();
    host->SetAnswerDelayMs(0);
    SetLamp(2);
    Settle();
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult("),
              std::vector<std::string>{SendResult(0, 2)});
    clock->Advance(1000);
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult("),
              (std::vector<std::string>{SendResult(0, 2), SendResult(0, 1)}));
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnACKDPMsg(").size(), 2u);
}

// The back end repeats pushes in any order (here each one twice, the repeats reversed and
// interleaved with new ones): the listener hears each once.
TEST_F(FaultScenarioTest, RepeatedAndReorderedPushesReachTheListenerOnce) {
    LogIn();
    std::vector<std::pair<uint16_t, CBIBuffer>> pushes;
    devices.SetPushSink([&](uint16_t seq, const CBIBuffer& body) { pushes.emplace_back(seq, body); });
    constexpr int kPushes = 60;
    for (int i = 0; i < kPushes; ++i) {
        devices.PushDataPoints(kSensor, "set_data_point", {{7, std::to_string(i), "string", "1"}});
    }
    ASSERT_EQ(pushes.size(), size_t{kPushes});
    for (int i = 0; i < kPushes; ++i) {
        host->InjectPush(pushes[i].first, pushes[i].second);
        if (i % 2 == 1) {
            host->InjectPush(pushes[i].first, pushes[i].second);
            host->InjectPush(pushes[i - 1].first, pushes[i - 1].second);
        }
    }
    Settle();
    const auto received = core::testing::ProcessListener().EventsStarting("OnRecv(");
    ASSERT_EQ(received.size(), size_t{kPushes});
    for (int i = 0; i < kPushes; ++i) {
        EXPECT_EQ(received[i],
                  "OnRecv(" + std::to_string(kSensor) + ",set_data_point,7=" + std::to_string(i) + ")");
    }
}

// A back end that is away for a while: what was sent meanwhile ends in time-outs, and the session
// works again, without a new login, once it is back.
TEST_F(FaultScenarioTest, TheSessionRecoversWhenTheBackEndReturns) {
    LogIn();
    faults.SetDown(true);
    for (uint32_t cookie = 1; cookie <= 3; ++cookie) SetLamp(cookie);
    Settle();
    clock->Advance(kHostTimeOutMs);
    faults.SetDown(false);
    SetLamp(4);
    Settle();
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult("),
              (std::vector<std::string>{SendResult(kNoReply, 1), SendResult(kNoReply, 2),
                                        SendResult(kNoReply, 3), SendResult(0, 4)}));
    devices.PushDataPoints(kSensor, "set_data_point", {{7, "back", "string", "1"}});
    Settle();
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnRecv(" + std::to_string(kSensor)).size(),
              1u);
    EXPECT_EQ(faults.GetCounters().lost, 3u);
}

// The back end as a server process would run it (the host link on loopback), stopped and started
// again on its port: the login meanwhile ends in its time-out, and the next one reaches the new
// server over a new connection.
TEST(HostLinkRestartTest, AfterTheBackEndRestartsTheNextLoginGetsThrough) {
    vx::ScopedManualClock clock;
    const vx::testing::ScopedTempDir dir("nex_fault_e2e");
    sim::Backend backend;
    sim::LoginService login{backend};
    sim::LoginAccount account;
    account.u64TinyId = kTinyId;
    login.SetAccount(kAccount, account);

    struct Server {
        Server(sim::IBackend& backend, uint16_t port) : link(backend, "127.0.0.1", port) {
            thread = std::thread([this] { link.Run(); });
        }
        ~Server() {
            link.Stop();
            thread.join();
        }
        sim::HostLinkServer link;
        std::thread thread;
    };
    auto server = std::make_unique<Server>(backend, 0);
    const uint16_t port = server->link.Port();
    sim::RemoteBackend remote("127.0.0.1", port);
    ASSERT_TRUE(remote.Connect());

    ASSERT_TRUE(DeviceSdkApi::Initialize(dir.Path(), &core::testing::ProcessListener()));
    DeviceSdkApi::InitFileTransfer((dir.Path() + "/recv").c_str(), nullptr);
    sim::FakeHostChannel host(remote);
    const auto loginOnce = [&](uint64_t waitMs) {
        const size_t before = core::testing::ProcessListener().EventsStarting("OnLogin(").size();
        EXPECT_TRUE(DeviceSdkApi::Login(kAccount));
        clock->Advance(0);
        clock->Advance(waitMs);
        const auto logins = core::testing::ProcessListener().EventsStarting("OnLogin(");
        return logins.size() == before + 1 ? logins.back()
                                           : "events: " + std::to_string(logins.size() - before);
    };
    EXPECT_EQ(loginOnce(0), "OnLogin(0,)");

    server.reset();
    EXPECT_EQ(loginOnce(kHostTimeOutMs), "OnLogin(3,)");

    server = std::make_unique<Server>(backend, port);
    EXPECT_EQ(loginOnce(0), "OnLogin(0,)");
    EXPECT_EQ(login.Requests().size(), 2u);
}

// Every file of `folder` by name.
std::map<std::string, CBIBuffer> Contents(const std::string& folder) {
    std::map<std::string, CBIBuffer> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        CBIBuffer bytes;
        vx::io::ReadWholeFile(e.path().string(), bytes);
        files[e.path().filename().string()] = bytes;
    }
    return files;
}

// A session whose data folder is a small tmpfs of its own, mounted before any thread starts.
class FullDiskScenarioTest : public FaultScenarioTest {
protected:
    void SetUp() override {
        m_bMounted = ::unshare(CLONE_NEWNS) == 0 &&
                     ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     ::mount("tmpfs", m_dir.Path().c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
        if (!m_bMounted) GTEST_SKIP() << "this system lets the test mount no tmpfs";
        FaultScenarioTest::SetUp();
    }
    void TearDown() override {
        if (m_bMounted) FaultScenarioTest::TearDown();
    }
    // Writes into the data folder until the volume is full.
    void FillDisk() {
        std::FILE* file = std::fopen(Filler().c_str(), "wb");
        const std::string block(4096, 'x');
        while (file && std::fwrite(block.data(), 1, block.size(), file) == block.size() &&
               std::fflush(file) == 0) {
        }
        if (file) std::fclose(file);
    }
    std::string Filler() const { return m_dir.Path() + "/filler"; }

    bool m_bMounted = false;
};

// A full disk costs the session nothing but the save: the login and sends still work, every file
// already stored keeps its bytes, and the next login after space is back stores its tickets.
TEST_F(FullDiskScenarioTest, ASessionOnAFullDiskWorksAndLosesNothingStored) {
    LogIn();
    const std::string info = m_dir.Path() + "/Info";
    const auto stored = Contents(info);
    ASSERT_FALSE(stored.empty());

    FillDisk();
    sim::LoginAccount renewed;
    renewed.u64TinyId = kTinyId;
    renewed.bufA2 = CBIBuffer{0xA3};
    renewed.bufD2 = CBIBuffer(8, 0xD3);
    renewed.bufD2Key = CBIBuffer(16, 0x6C);
    login.SetAccount(kAccount, renewed);
    LogIn();
    SetLamp(1);
    Settle();
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult("),
              std::vector<std::string>{SendResult(0, 1)});
    const auto onFullDisk = Contents(info);
    for (const auto& [name, bytes] : stored) {
        auto it = onFullDisk.find(name);
        EXPECT_TRUE(it != onFullDisk.end() && it->second == bytes) << name << " changed on a full disk";
    }

    ASSERT_EQ(::unlink(Filler().c_str()), 0);
    LogIn();
    EXPECT_NE(Contents(info), stored);
}

}  // namespace
