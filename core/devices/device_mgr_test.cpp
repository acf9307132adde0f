// The device manager on a started core whose device-net channel is a recording sender: requests
// are read back with the protobuf runtime and answered with bytes built by it, by sequence word.
#include "core/devices/device_mgr.h"

#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app_notify.h"
#include "core/device_sdk_api.h"
#include "core/hub.h"
#include "core/session/app_info.h"
#include "core/testing/held_main.h"
#include "core/testing/recording_listener.h"
#include "core/testing/recording_sender.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"

namespace {

using core::testing::RecordingListener;
using core::testing::RecordingSender;
using google::protobuf::UnknownFieldSet;

// The account number is set apart from the tiny id: request bodies carry the tiny id, while the
// stored device list goes by the account, which the store test changes to `kAccount + 1` to get an
// account with nothing stored.
constexpr uint64_t kAccount = 123456789;
constexpr uint64_t kTinyId = 0x0011223344556677ULL;

// Neither recorder is cleared by this fixture, and `GetDeviceMgr` hands out one manager per
// process. A test that counts requests or listed devices from zero therefore relies on no earlier
// test having left some in the same process.
RecordingListener& Listener() {  // both outlive "Main"
    static auto* listener = new RecordingListener;
    return *listener;
}
RecordingSender& Sender() {
    static auto* sender = new RecordingSender;
    return *sender;
}

// A protobuf message built or read with the runtime, apart from the core's field store.
struct Pb {
    // Shared, so a `Pb` can be returned by value from a chain of calls: `V`, `B` and `M` return a
    // reference to what is often a temporary, and the copy keeps the field set alive. Copies share
    // one set, so adding to one of them changes the other.
    std::shared_ptr<UnknownFieldSet> set = std::make_shared<UnknownFieldSet>();
    // Adding the same number again makes a repeated field, and a value of 0 is written too, so
    // `V(1, 0)` puts an explicit zero result into an answer.
    Pb& V(int n, uint64_t v) {
        set->AddVarint(n, v);
        return *this;
    }
    Pb& B(int n, const std::string& bytes) {
        set->AddLengthDelimited(n, bytes);
        return *this;
    }
    // The inner message is serialized at the time of the call, and later additions to it are not
    // seen. For example, `Pb().M(1, Pb().V(1, 0))` gives the bytes 0A 02 08 00: field 1, length 2,
    // then the inner varint field 1 with value 0.
    Pb& M(int n, const Pb& inner) { return B(n, inner.Bytes()); }
    std::string Bytes() const {
        std::string out;
        set->SerializeToString(&out);
        return out;
    }
};

using Fields = std::shared_ptr<const UnknownFieldSet>;
// Bytes that do not parse fail the test but do not stop it, so the caller may go on with an
// incomplete set.
Fields Parse(const std::string& bytes) {
    auto set = std::make_shared<UnknownFieldSet>();
    EXPECT_TRUE(set->ParseFromString(bytes));
    return set;
}
// The values of field `n`, in order: varints as decimal text, bytes as they are.
std::vector<std::string> Values(const Fields& set, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < set->field_count(); ++i) {
        const auto& f = set->field(i);
        if (f.number() != n) continue;
        // Works for varint and length-delimited fields alone. A nested message comes back as its
        // serialized bytes, ready for `Parse`; callers that take element 0 need the field to be
        // present.
        out.push_back(f.type() == f.TYPE_VARINT ? std::to_string(f.varint()) : f.length_delimited());
    }
    return out;
}

// The record is given the listed status because a record with `kDeviceStatusNew` is not written to
// the store. The user type matters to `UnBind`, which sends a different request for a device
// listed with type 1.
tag_st_device_info Record(uint32_t pid, const char* serial, uint64_t din, uint32_t userType = 0) {
    tag_st_device_info record;
    record.dwProductId = pid;
    record.strSerialNum = serial;
    record.u64Din = din;
    record.dwUserType = userType;
    record.dwDeviceStatus = kDeviceStatusListed;
    return record;
}

// Starts the core in a temporary directory with a recording listener and sender, so a test can
// follow one request from the call, through the bytes sent, to the answer and the events
// announced. Requests are picked by service command and events by their position after a mark.
class DeviceMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(DeviceSdkApi::Initialize(m_dir.Path(), &Listener()));
        DeviceSdkApi::SetDeviceNetChannel(&Sender(), 0);
        // Set before any request is made: the tiny id goes into the request bodies that the tests
        // read back, and the account selects the stored list.
        GetIndepAppInfo()->ModifyAppInfo(
            [](tag_st_app_info& info) {
                info.u64TinyId = kTinyId;
                info.u64Uin = kAccount;
                return true;
            },
            false);
        mgr = GetDeviceMgr();
    }

    // The tests rely on this returning after `fn` has run, since the lambdas capture locals by
    // reference. With an empty function it serves as a barrier: work posted to "Main" earlier is
    // done when it returns.
    static void OnMain(const std::function<void()>& fn) { core::RunOnMain(fn); }
    // Taken just before the step under test, so that `Since` leaves out what went before. With
    // four events recorded the mark is 4, and two more events make `Since(4)` return those two.
    size_t Mark() const { return Listener().Events().size(); }
    std::vector<std::string> Since(size_t from) const {
        // Fetched once, so that both iterators belong to the same vector.
        const auto events = Listener().Events();
        return {events.begin() + static_cast<std::ptrdiff_t>(from), events.end()};
    }
    // The requests sent under `serviceCmd`, oldest first.
    static std::vector<RecordingSender::Request> Sent(const std::string& serviceCmd) {
        std::vector<RecordingSender::Request> out;
        for (const auto& r : Sender().Requests()) {
            if (r.serviceCmd == serviceCmd) out.push_back(r);
        }
        return out;
    }
    // The sequence word ties the body to its request, so requests can be answered in any order.
    // Advancing the clock by 0 lets no time pass; the empty run on "Main" then waits for work
    // already queued there, so events can be checked as soon as this returns. Time-outs go by the
    // request's cookie instead and need their own barrier.
    void Answer(const RecordingSender::Request& request, const std::string& body) {
        DeviceSdkApi::OnDeviceNetChannelRecv(request.seqWord, request.serviceCmd.c_str(),
                                             reinterpret_cast<const uint8_t*>(body.data()),
                                             static_cast<uint32_t>(body.size()));
        clock->Advance(0);
        OnMain([] {});
    }
    // An unlisted device fails the test and yields a default record. The result is a copy, so it
    // has to be read again after each change to the list.
    tag_st_device_info Device(uint64_t din) {
        tag_st_device_info record;
        EXPECT_TRUE(mgr->GetDeviceInfo(din, &record)) << din;
        return record;
    }

    // Being the first member, it is also destroyed last, after the temporary directory. No timer
    // may still be due on "Main" at that point, which is why the bind test runs the clock on at
    // its end.
    vx::ScopedManualClock clock;  // before "Main" starts
    vx::testing::ScopedTempDir m_dir{"nex_device_mgr"};
    CDeviceMgr* mgr = nullptr;
};

TEST_F(DeviceMgrTest, AFetchKeepsTheFirstOfAKeyDropsEmptySerialsAndKeepsWhatOnlyTheStatusGives) {
    // These values are missing from the fetched record below, so finding them after the fetch
    // shows that they were carried over from the old entry.
    tag_st_device_info known = Record(7, "AA", 1);
    known.dwSSOBid = 42;
    known.dwPlatform = 3;
    known.strSubPlatform = "sub";
    known.strSSOBid_Version = "1.2";
    known.strSSOBid_SubVersion = "4";
    known.dwProductVersion = 8;
    known.dwUserStatus = kUserStatusOnline;
    mgr->UpdateDeviceInfo(known);

    tag_st_device_info again = Record(7, "AA", 1);
    again.strName = "renamed";
    // Same product id and serial number as `again`, but another din: it still counts as the same
    // device, and the first record received wins, so din 99 must not appear.
    tag_st_device_info duplicate = Record(7, "AA", 99);
    const size_t mark = Mark();
    vx::LogCapture log;
    // Four records go in and two stay: `duplicate` repeats a key and din 3 has no serial number.
    // The call is made on "Main", where results are handled.
    OnMain([&] { mgr->OnFetchDeviceList({again, Record(7, "B", 2), duplicate, Record(7, "", 3)}, 0); });
    EXPECT_EQ(Since(mark),
              (std::vector<std::string>{"OnDeviceOperationRst(0,10,0,0)", "OnSvrDeviceListChange()"}));
    EXPECT_TRUE(log.Contains("[CDeviceMgr::OnFetchDeviceList]error, null device serial no",
                             "smartdevice.device_mgr"));
    EXPECT_EQ(mgr->GetFetchState(), CDeviceMgr::kFetched);

    std::vector<tag_st_device_info> list;
    mgr->CopyDeviceList(&list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].strSerialNum, "B");  // the shorter key first
    const tag_st_device_info merged = list[1];
    EXPECT_EQ(merged.strName, "renamed");
    EXPECT_EQ(merged.u64Din, 1u);
    EXPECT_EQ(merged.dwSSOBid, 42u);
    EXPECT_EQ(merged.dwPlatform, 3u);
    EXPECT_EQ(merged.strSubPlatform, "sub");
    EXPECT_EQ(merged.strSSOBid_Version, "1.2");
    EXPECT_EQ(merged.strSSOBid_SubVersion, "4");
    EXPECT_EQ(merged.dwProductVersion, 8u);
    EXPECT_EQ(merged.dwUserStatus, kUserStatusOffline);  // until the status answer

    // The status query asks for the kept records' ids in the received order.
    const auto status = Sent("im_pullstatus.pull_status");
    ASSERT_EQ(status.size(), 1u);
    const Fields query = Parse(Values(Parse(std::string(status[0].data.View())), 1)[0]);
    EXPECT_EQ(Values(query, 1), std::vector<std::string>{"69992480"});
    // Neither the dropped duplicate's 99 nor the serial-less 3 is asked for. The order is the
    // received one, not the list's, where "B" with din 2 comes first.
    EXPECT_EQ(Values(query, 2), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Values(query, 3), std::vector<std::string>{"1020"});
}

TEST_F(DeviceMgrTest, AFailedFetchKeepsTheListAndTheNextReadFetchesAgain) {
    mgr->UpdateDeviceInfo(Record(7, "A", 1));
    std::vector<tag_st_device_info> list;
    mgr->GetDeviceList(&list);  // never fetched: one fetch
    mgr->GetDeviceList(&list);  // under way: no second
    // A read starts its fetch on "Main", so the request is certain to be recorded once this
    // barrier returns.
    OnMain([] {});
    auto fetches = Sent("KelpSvc_device.0x634");
    ASSERT_EQ(fetches.size(), 1u);
    // `GetDeviceList` appends, so two reads of a list with one device leave two records in the
    // same vector.
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(mgr->GetFetchState(), CDeviceMgr::kFetching);
    // The envelope carries the command number in field 1 and the request body in field 4; the
    // body's field 1 is the tiny id.
    const Fields envelope = Parse(std::string(fetches[0].data.View()));
    EXPECT_EQ(Values(envelope, 1), std::vector<std::string>{std::to_string(0x634)});
    EXPECT_EQ(Values(Parse(Values(envelope, 4)[0]), 1), std::vector<std::string>{std::to_string(kTinyId)});

    size_t mark = Mark();
    Answer(fetches[0], Pb().V(1, 0x634).V(3, 3).Bytes());  // the server's time-out code
    EXPECT_EQ(Since(mark), std::vector<std::string>{"OnDeviceOperationRst(0,10,3,0)"});
    // A null output is accepted and makes this a plain test of whether the device is listed.
    EXPECT_TRUE(mgr->GetDeviceInfo(1, nullptr));
    // A failed fetch goes back to this state rather than to `kFetched`; that is what lets the next
    // read start another fetch.
    EXPECT_EQ(mgr->GetFetchState(), CDeviceMgr::kNeverFetched);

    mgr->GetDeviceList(&list);
    OnMain([] {});
    fetches = Sent("KelpSvc_device.0x634");
    ASSERT_EQ(fetches.size(), 2u);
    mark = Mark();
    Answer(fetches[1], Pb().V(1, 0x634).V(3, 0x45C).Bytes());  // "no device": an empty list
    EXPECT_EQ(Since(mark),
              (std::vector<std::string>{"OnDeviceOperationRst(0,10,0,0)", "OnSvrDeviceListChange()"}));
    // Code 0x45C is reported as result 0 and replaces the list by an empty one, whereas code 3
    // above left device 1 in place.
    EXPECT_FALSE(mgr->GetDeviceInfo(1, nullptr));
}

TEST_F(DeviceMgrTest, StatusAnswersMergeIntoTheList) {
    tag_st_device_info lamp = Record(7, "L", 1);
    lamp.dwSSOBid = 5;
    lamp.strSSOBid_Version = "old";
    lamp.dwProductVersion = 2;
    mgr->UpdateDeviceInfo(lamp);
    tag_st_device_info cam = Record(7, "C", 2);
    cam.dwUserStatus = kUserStatusOnline;
    cam.dwProductVersion = 6;
    mgr->UpdateDeviceInfo(cam);
    ASSERT_TRUE(DeviceSdkApi::QueryAllDeviceStatus());
    OnMain([] {});
    auto queries = Sent("im_pullstatus.pull_status");
    ASSERT_EQ(queries.size(), 1u);

    // Builds one status block: the online value in field 2, the bid and product version in fields
    // 3 and 4 below 31 and then 2, and the version text in field 3 below 37. An online value of 10
    // is taken as online.
    auto status = [](uint32_t online, uint32_t bid, uint32_t pver, const std::string& ver) {
        // The entry's block 2 holding the status block S as its field 2.
        return Pb().M(2, Pb().V(2, online)
                             .M(31, Pb().M(2, Pb().V(3, bid).V(4, pver)))
                             .M(37, Pb().V(1, 0).B(2, "").B(3, ver).B(4, "")));
    };
    // Field 1 holds the overall result and field 2 the repeated entries, each with its din in
    // field 1. The three entries cover a device with a status block, one without and a din that is
    // not listed.
    const std::string answer = Pb().M(1, Pb().V(1, 0))
                                   .M(2, Pb().M(1, Pb().V(1, 1).M(2, status(10, 0, 9, "")))
                                             .M(1, Pb().V(1, 2))  // no status block: offline
                                             .M(1, Pb().V(1, 77).M(2, status(10, 1, 1, "x"))))
                                   .Bytes();
    size_t mark = Mark();
    vx::LogCapture log;
    Answer(queries[0], answer);
    // One list change is announced for the whole answer, not one for each device, and the unknown
    // din 77 does not stop the others from being merged.
    EXPECT_EQ(Since(mark),
              (std::vector<std::string>{"OnDeviceOperationRst(0,11,0,0)", "OnSvrDeviceListChange()"}));
    EXPECT_TRUE(log.Contains("[CDeviceMgr::OnDeviceStatus],QueryDeviceInfoByDin failed,din:77"));
    lamp = Device(1);
    EXPECT_EQ(lamp.dwUserStatus, kUserStatusOnline);
    EXPECT_EQ(lamp.dwProductVersion, 9u);      // online: the answer's version
    EXPECT_EQ(lamp.dwSSOBid, 5u);              // bid 0 keeps the old one
    EXPECT_EQ(lamp.strSSOBid_Version, "old");  // so does an empty text
    cam = Device(2);
    EXPECT_EQ(cam.dwUserStatus, kUserStatusOffline);
    EXPECT_EQ(cam.dwProductVersion, 6u);  // offline keeps it

    ASSERT_TRUE(DeviceSdkApi::QueryAllDeviceStatus());
    OnMain([] {});
    queries = Sent("im_pullstatus.pull_status");
    ASSERT_EQ(queries.size(), 2u);
    mark = Mark();
    Answer(queries[1], Pb().M(1, Pb().V(1, 7)).Bytes());
    // The answer's result 7 is passed on as it is. No list change follows, and the devices keep
    // the status they had.
    EXPECT_EQ(Since(mark), std::vector<std::string>{"OnDeviceOperationRst(0,11,7,0)"});
    EXPECT_EQ(Device(1).dwUserStatus, kUserStatusOnline);

    // Zero dins are left out of a query; here that leaves none, so the call returns false.
    OnMain([&] { EXPECT_FALSE(mgr->QueryDeviceStatus({0, 0})); });  // nothing to ask: nothing sent
    EXPECT_EQ(Sent("im_pullstatus.pull_status").size(), 2u);
}

TEST_F(DeviceMgrTest, BindUnbindAndRemarkRequestsCarryTheirBodiesAndReportTimeOuts) {
    // The user type decides how a device is let go: type 1 sends 0x630 and is reported as
    // operation 3, type 0 sends 0x631 and is reported as operation 7.
    mgr->UpdateDeviceInfo(Record(7, "ADMIN", 1, 1));
    mgr->UpdateDeviceInfo(Record(7, "MEMBER", 2, 0));
    struct Case {
        uint64_t din;
        const char* serviceCmd;
        uint32_t operation;
    };
    // Din 3 is not listed at all and goes the same way as the type 0 device.
    for (const Case& c : {Case{1, "KelpSvc_device.0x630", 3}, Case{2, "KelpSvc_device.0x631", 7},
                          Case{3, "KelpSvc_device.0x631", 7}}) {
        SCOPED_TRACE(c.din);
        OnMain([&] { EXPECT_TRUE(mgr->UnBind(c.din)); });
        const auto sent = Sent(c.serviceCmd);
        // The third case uses the same command as the second, so the latest request is the one to
        // look at.
        ASSERT_FALSE(sent.empty());
        const Fields inner = Parse(Values(Parse(std::string(sent.back().data.View())), 4)[0]);
        EXPECT_EQ(Values(inner, 2), std::vector<std::string>{std::to_string(c.din)});
        const size_t mark = Mark();
        DeviceSdkApi::OnDeviceNetChannelTimeOut(sent.back().cookie, 1);
        OnMain([] {});
        // A time-out is reported as result 3 under the operation that was sent: for din 1 the
        // event is `OnDeviceOperationRst(1,3,3,0)`.
        EXPECT_EQ(Since(mark), std::vector<std::string>{"OnDeviceOperationRst(" + std::to_string(c.din) +
                                                        "," + std::to_string(c.operation) + ",3,0)"});
    }

    // An empty bind token is left out; the login ticket goes also when empty.
    ASSERT_TRUE(mgr->Bind(2, {}, 1));
    // The index counts the bind requests sent so far, and the body is field 4 of the envelope: the
    // tiny id in field 1, the bind token in field 3 and the login ticket in field 4.
    auto bindBody = [](size_t i) {
        return Parse(Values(Parse(std::string(Sent("KelpSvc_device.0x632")[i].data.View())), 4)[0]);
    };
    // Read with no barrier, because `Bind` runs on the calling thread and has sent its request
    // when it returns.
    const Fields bind = bindBody(0);
    EXPECT_EQ(Values(bind, 1), std::vector<std::string>{std::to_string(kTinyId)});
    EXPECT_TRUE(Values(bind, 3).empty());
    EXPECT_EQ(Values(bind, 4), std::vector<std::string>{""});
    ASSERT_TRUE(mgr->Bind(2, CBIBuffer{'t', 'k'}, 1));
    EXPECT_EQ(Values(bindBody(1), 3), std::vector<std::string>{"tk"});

    const size_t mark = Mark();
    OnMain([&] { EXPECT_TRUE(mgr->SetRemark(2, "desk")); });
    DeviceSdkApi::OnDeviceNetChannelTimeOut(Sent("KelpSvc_device.0x61d")[0].cookie, 1);
    OnMain([] {});
    EXPECT_EQ(Since(mark), std::vector<std::string>{"OnDeviceOperationRst(2,4,3,0)"});
    // The listed remark stays as it was when the request times out; "desk" must not show up before
    // the server has confirmed it.
    EXPECT_EQ(Device(2).strRemark, "");
}

TEST_F(DeviceMgrTest, TheStoreKeepsConfirmedDevicesAndAFreshManagerLoadsThemOffline) {
    tag_st_device_info kept = Record(7, "KEPT", 1, 1);
    kept.strName = "Lamp";
    kept.strRemark = "desk";
    kept.bufVasFlag = CBIBuffer(16, 0x5A);
    kept.dwSSOBid = 11;
    kept.strSubPlatform = "sub";
    kept.dwProductVersion = 4;
    kept.dwUserStatus = kUserStatusOnline;
    kept.bufBindToken = CBIBuffer{1, 2};  // not stored
    tag_st_device_info unconfirmed = Record(7, "NEW", 2);
    unconfirmed.dwDeviceStatus = kDeviceStatusNew;
    // Handling a successful fetch also saves the list, so no separate save is needed before the
    // load below.
    OnMain([&] { mgr->OnFetchDeviceList({kept, unconfirmed}, 0); });

    auto* fresh = new CDeviceMgr;  // kept, as the process-wide one is
    // The new manager starts with an empty list, so whatever it shows afterwards was read from the
    // database.
    fresh->LoadLocalDeviceData();
    std::vector<tag_st_device_info> stored;
    fresh->CopyDeviceList(&stored);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].u64Din, 1u);
    EXPECT_EQ(stored[0].dwUserType, 1u);
    EXPECT_EQ(stored[0].strName, "Lamp");
    EXPECT_EQ(stored[0].strRemark, "desk");
    EXPECT_EQ(stored[0].bufVasFlag, CBIBuffer(16, 0x5A));
    EXPECT_EQ(stored[0].dwSSOBid, 11u);
    EXPECT_EQ(stored[0].strSubPlatform, "sub");
    EXPECT_EQ(stored[0].dwProductVersion, 4u);
    // Saved while online, loaded as offline: a stored entry says nothing about the present state,
    // which a status answer has to supply.
    EXPECT_EQ(stored[0].dwUserStatus, kUserStatusOffline);
    EXPECT_TRUE(stored[0].bufBindToken.IsEmpty());

    // Another account has no stored list: the loaded list stays as it was.
    GetIndepAppInfo()->ModifyAppInfo(
        [](tag_st_app_info& info) {
            // Switching the account points the next load at a list that was never stored.
            info.u64Uin = kAccount + 1;
            return true;
        },
        false);
    vx::LogCapture log;
    fresh->LoadLocalDeviceData();
    EXPECT_TRUE(log.Contains("no device stored in local DB", "smartdevice.device_mgr.device_list_data"));
    // Emptied first, so that the one record counted below comes from the manager's list and not
    // from the earlier copy.
    stored.clear();
    fresh->CopyDeviceList(&stored);
    EXPECT_EQ(stored.size(), 1u);
}

// A load in place could read the stored list before a save on "Main" and put it back after it,
// over the fresh list: a load from another thread waits for "Main" and runs in turn there.
TEST_F(DeviceMgrTest, ALoadFromAnotherThreadRunsOnMainInTurnWithTheSaves) {
    // Stores a first list, which a load that did not wait for its turn would read.
    OnMain([&] { mgr->OnFetchDeviceList({Record(7, "OLD", 1)}, 0); });
    // `entered` tells that the task is running on "Main", and `gate` keeps it there until the load
    // has been tried.
    CVXEvent entered, gate;
    ASSERT_TRUE(GetMainTask()->Post([&] {
        entered.Signal();
        gate.Wait();
        mgr->OnFetchDeviceList({Record(7, "NEW", 2)}, 0);
    }));
    // Without this wait the load could reach "Main" before the task does, and nothing would be
    // holding it up.
    entered.Wait();
    // False means that the load had not returned while "Main" was held, so it was waiting for its
    // turn there.
    EXPECT_FALSE(
        core::testing::ReturnsWhileMainIsHeld(gate, [&] { EXPECT_TRUE(mgr->LoadLocalDeviceData()); }));
    std::vector<tag_st_device_info> list;
    mgr->CopyDeviceList(&list);
    ASSERT_EQ(list.size(), 1u);
    // The load's turn came after the held task had saved "NEW", so it read din 2 back and not din
    // 1.
    EXPECT_EQ(list[0].u64Din, 2u);
}

// Turns each of the two events into a line of text with its arguments in order, so `(1, "busy",
// 2)` becomes "8:1,busy,2".
class UsingStateNotify : public CAppNotify {
public:
    void OnDeviceMgrEvent8(uint32_t w1, std::string text, uint32_t w2) override {
        events.push_back("8:" + std::to_string(w1) + "," + text + "," + std::to_string(w2));
    }
    void OnDeviceMgrEvent9(uint32_t w1, std::string t1, std::string t2, uint32_t w2, uint32_t w3) override {
        events.push_back("9:" + std::to_string(w1) + "," + t1 + "," + t2 + "," + std::to_string(w2) + "," +
                         std::to_string(w3));
    }
    // Has no lock: it is filled on "Main" and read by the test after `OnMain` has returned.
    std::vector<std::string> events;
};

// Stands in for the manager as the component's owner and counts the results it is handed, which
// the test expects to be none.
class RecordingUsingState : public IDeviceUsingState {
public:
    void OnUsingStateResult(uint32_t, std::string, uint32_t) override { ++results; }
    void OnUsingStateResultEx(uint32_t, std::string, std::string, uint32_t, uint32_t) override { ++results; }
    int results = 0;
};

TEST_F(DeviceMgrTest, UsingStateResultsReachTheNotificationAndAnAnswerAloneReportsNothing) {
    static auto* notify = new UsingStateNotify;  // kept: "Main" may outlive the test
    IIMNotify* original = GetAppNotify();
    SetAppNotify(notify);
    // The calls go through the interface that the component holds, so they take the path a real
    // result would.
    IDeviceUsingState* sink = mgr;
    OnMain([&] {
        sink->OnUsingStateResult(1, "busy", 2);
        sink->OnUsingStateResultEx(3, "a", "b", 4, 5);
    });
    // Put back straight after the calls, so that later events go to the original notification
    // object again.
    SetAppNotify(original);
    EXPECT_EQ(notify->events, (std::vector<std::string>{"8:1,busy,2", "9:3,a,b,4,5"}));

    // Nothing here sends a using-state request, so an answer's layout is unknown: logged, unreported.
    RecordingUsingState owner;
    CDeviceUsingState component(&owner);
    vx::LogCapture log;
    CRefPtr<tag_pt_cs_rq> request(new tag_pt_cs_rq, false);
    OnMain([&] {
        // The first argument is null, so `OnReply` has to get by with logging and must not read
        // through it.
        component.OnReply(nullptr, request.get());
        component.OnTimeOut(request.get());
    });
    EXPECT_EQ(owner.results, 0);
    EXPECT_TRUE(log.Contains("[CDeviceUsingState::OnReply]", "smartdevice.device_mgr"));
    EXPECT_TRUE(log.Contains("[CDeviceUsingState::OnTimeOut]", "smartdevice.device_mgr"));
}

TEST_F(DeviceMgrTest, ProductAnswersAreFiledUnderTheirOwnQueryAndKeptAcrossALoad) {
    OnMain([&] { EXPECT_FALSE(mgr->FetchProductInfo(999999999)); });  // nine digits: nothing sent
    EXPECT_TRUE(Sent("im_msg.openserver_req").empty());
    OnMain([&] {
        EXPECT_TRUE(mgr->FetchProductInfo(1000000001));
        EXPECT_TRUE(mgr->FetchProductInfo(1000000002));
        EXPECT_TRUE(mgr->FetchProductInfo(1000000003));
    });
    const auto queries = Sent("im_msg.openserver_req");
    ASSERT_EQ(queries.size(), 3u);
    // Wraps an answer in the outer message: a result of 0 inside field 1, and the answer's own
    // bytes in field 2.
    auto reply = [](const Pb& answer) { return Pb().M(1, Pb().V(1, 0)).B(2, answer.Bytes()).Bytes(); };

    // Answered last to first: each answer still names its own product.
    size_t mark = Mark();
    // The answer names product 0, so the event's 1000000003 can come only from the request that
    // was answered.
    Answer(queries[2], reply(Pb().V(1, 0).V(2, 0).M(3, Pb().V(3, 5))));  // product id 0: result 2
    Answer(queries[1], reply(Pb().V(1, 0).V(2, 1000000002).M(3, Pb().V(3, 5).B(25, "Lamp").B(7, "pw"))));
    DeviceSdkApi::OnDeviceNetChannelTimeOut(queries[0].cookie, 1);
    // The time-out above returns without waiting, unlike `Answer`, so its event needs this
    // barrier.
    OnMain([] {});
    EXPECT_EQ(Since(mark), (std::vector<std::string>{"OnDeviceOperationRst(1000000003,5,2,0)",
                                                     "OnDeviceOperationRst(1000000002,5,0,0)",
                                                     "OnDeviceOperationRst(1000000001,5,3,0)"}));
    tag_st_product_info product;
    // A query that timed out leaves no product record behind.
    EXPECT_FALSE(mgr->GetProductInfo(1000000001, &product));
    ASSERT_TRUE(mgr->GetProductInfo(1000000002, &product));
    EXPECT_EQ(product.strDeviceName, "Lamp");
    EXPECT_EQ(product.dwConnectNetType, 2u);  // bind type 5 without field 29
    EXPECT_EQ(product.dwWifiConfigType, 0u);

    auto* fresh = new CDeviceMgr;  // kept, as the process-wide one is
    // Reads what the first manager stored when the answer arrived; the new manager has asked for
    // nothing itself.
    fresh->LoadProductInfoList();
    tag_st_product_info loaded;
    ASSERT_TRUE(fresh->GetProductInfo(1000000002, &loaded));
    EXPECT_EQ(loaded.strDeviceName, "Lamp");
    EXPECT_EQ(loaded.strSoftapPass, "pw");
    EXPECT_EQ(loaded.dwBindType, 5u);
    EXPECT_EQ(loaded.dwConnectNetType, 0u);  // not stored
}

TEST_F(DeviceMgrTest, ABindResultListsThePendingDeviceOnlyWhenItIsTheBoundOne) {
    mgr->UpdateDeviceInfo(Record(7, "PLUG", 5, 2));
    ASSERT_TRUE(DeviceSdkApi::BindDevice(5));  // invited: the listed record becomes the pending one
    size_t mark = Mark();
    // Answered, so no bind request is left to time out while the clock runs on below.
    Answer(Sent("KelpSvc_device.0x632").at(0), Pb().V(1, 0x632).V(3, 0).M(4, Pb().V(3, 1)).Bytes());
    // The list changes are announced before the operation's result, so a listener that reads the
    // list on the result finds the bound device in it.
    EXPECT_EQ(Since(mark), (std::vector<std::string>{"OnSvrDeviceListChange()", "OnNfcDeviceListChange()",
                                                     "OnDeviceOperationRst(5,2,0,0)"}));
    EXPECT_EQ(Device(5).dwUserType, 1u);
    // Set by the bind itself: no status answer has been given yet.
    EXPECT_EQ(Device(5).dwUserStatus, kUserStatusOnline);
    const size_t queries = Sent("im_pullstatus.pull_status").size();
    // Stops at 5999 ms, one short of the timer's 6000, where no query may have gone out; the next
    // millisecond makes it due.
    clock->Advance(CDeviceMgr::kStatusTimerMs - 1);
    EXPECT_EQ(Sent("im_pullstatus.pull_status").size(), queries);
    clock->Advance(1);
    // The timer's work runs on "Main", so the query is certain to be recorded after this.
    OnMain([] {});
    EXPECT_EQ(Sent("im_pullstatus.pull_status").size(), queries + 1);

    // A later bind of another device (a set-up's) finds the plug still pending: the plug keeps its
    // entry, and the list is fetched to learn the new device.
    OnMain([&] { mgr->OnBindResult(6, 1, 0); });
    EXPECT_EQ(Device(5).strSerialNum, "PLUG");
    EXPECT_FALSE(mgr->GetDeviceInfo(6, nullptr));
    // This is the first fetch of the test, so the bind of device 5 did not need one: its record
    // was at hand as the pending device.
    ASSERT_EQ(Sent("KelpSvc_device.0x634").size(), 1u);
    // Ends the fetch with a failure, so that no request stays open and the list keeps the plug.
    Answer(Sent("KelpSvc_device.0x634")[0], Pb().V(1, 0x634).V(3, 7).Bytes());
    mark = Mark();
    OnMain([&] { mgr->OnBindResult(7, 0, 0x99); });
    // 0x99 is 153 in decimal. A failed bind reports its result alone, with no list change and no
    // fetch.
    EXPECT_EQ(Since(mark), std::vector<std::string>{"OnDeviceOperationRst(7,2,153,0)"});

    // Nothing is left armed for after the test: a timer due on "Main" when the manual clock goes
    // would fire at once on the system clock while the test's clock is torn down.
    clock->Advance(CDeviceMgr::kStatusTimerMs + 5000);
    // Lets what the 11000 ms step has made due run on "Main" while the clock still exists.
    OnMain([] {});
}

}  // namespace
