// The engine's sink and relay: which core events and protocol data reach the host's subscribers,
// with which arguments, and the conversions of the device API.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>

#include "apps/nexhost/engine_subscribers.h"
#include "core/im_notify.h"
#include "core/messaging/data_point.h"
#include "core/session/sender_info.h"
#include "litetransfer/file_key.h"
#include "platform/base/log.h"
#include "platform/base/task.h"
#include "platform/host/message_loop.h"
#include "plugin/engine_event_sink.h"
#include "tests/plugin_host.h"

namespace {

constexpr uint64_t kAccount = 10001;
// Its decimal digits appear again as literal text in the pattern of the data-point sequence test
// at the end, so the two must change together.
constexpr uint64_t kTinyId = 900000000000001ULL;

// Hears only unbind notices.
class UnbindSubscriber final : public host::Subscriber<NEXDeviceEvents> {
public:
    // The names given here decide which calls are delivered. The other overrides exist because the
    // interface demands them, and they should not be reached.
    UnbindSubscriber() : Subscriber({L"OnAdminUnBind"}) {}
    // A call that was not subscribed to leaves an "unexpected" line in what was heard, so the
    // exact comparison in the test fails and names the method.
    HRESULT OnSvrDeviceListChange() override { return Fail("OnSvrDeviceListChange"); }
    HRESULT OnNfcDeviceListChange() override { return Fail("OnNfcDeviceListChange"); }
    HRESULT OnDeviceOperationRst(uint64_t, int32_t, int32_t, uint64_t) override { return Fail("Rst"); }
    HRESULT OnAdminUnBind(uint64_t din, int32_t type, BSTR message) override {
        // The din, the type and the text go into one line. A null message is written as empty
        // text, since the conversion is given L"" in its place.
        Hear("OnAdminUnBind(" + std::to_string(din) + "," + std::to_string(type) + "," +
             Util::Convert::Utf8FromWS(message ? message : L"") + ")");
        return S_OK;
    }
    HRESULT OnPrintJobNotify(int32_t, BSTR, uint64_t, int32_t) override { return Fail("Print"); }

private:
    // Answers S_OK all the same, so the caller sees no error. Only the recorded line gives the
    // stray call away.
    HRESULT Fail(const std::string& what) {
        Hear("unexpected " + what);
        return S_OK;
    }
};

// Hears whole data-point arrays, as the data-point notification does, and the relayed device pushes.
class ArraySubscriber final : public host::Subscriber<NEXDataPointEvents> {
public:
    ArraySubscriber() : Subscriber({L"OnRecv"}) {}
    // Writes one line per array: the call's name, a colon, then a bracket for each point with its
    // keys, each followed by a space. A point with two keys gives "[dwPropertyId nRetCode ]".
    // Values are left out, so a test sees which fields a point carries but not what they hold.
    HRESULT OnRecv(IMVData* inst, BSTR apiName, IMVArray* points) override {
        std::string line = Util::Convert::Utf8FromWS(apiName) + ":";
        for (uint32_t i = 0; i < points->GetCount(); ++i) {
            CComPtr<IMVData> p;
            points->GetItem(i, &p);
            line += "[";
            for (const std::string& key : p->Keys()) line += key + " ";
            line += "]";
        }
        Hear(line);
        return S_OK;
    }
    HRESULT OnACKDPMsg(uint64_t, uint32_t, uint32_t, IMVArray*) override { return S_OK; }
};

// Hears device pushes as the din and the number of notify entries. The entries themselves are not
// looked into.
class PushMsgSubscriber final : public host::Subscriber<NEXPushEvents> {
public:
    PushMsgSubscriber() : Subscriber({L"OnPushMsg"}) {}
    HRESULT OnRecvDataPoint(IMVData*, BSTR, IMVData*) override { return S_OK; }
    HRESULT OnAckDataPoint(uint64_t, uint32_t, uint32_t, IMVData*) override { return S_OK; }
    HRESULT OnPushMsg(uint64_t din, IMVArray* notifies) override {
        Hear("OnPushMsg(" + std::to_string(din) + "," + std::to_string(notifies->GetCount()) + ")");
        return S_OK;
    }
    HRESULT OnSendCCDataPointAskAckResult(int32_t, uint64_t, uint32_t) override { return S_OK; }
};

// Hears file completions and incoming files with their bags, one line each: the call, then the bag.
class FileSubscriber final : public host::Subscriber<NEXFileTransferEvents> {
public:
    FileSubscriber() : Subscriber({L"OnTransferComplete", L"OnFileInCome"}) {}
    HRESULT OnTransferProgress(uint64_t, uint64_t, uint64_t) override { return S_OK; }
    HRESULT OnTransferComplete(uint64_t cookie, int32_t error, IMVData* info) override {
        // The bag's dump starts on a line of its own below the call. The tests compare the whole
        // string, so the order of the keys in the dump counts as well.
        Hear("OnTransferComplete(" + std::to_string(cookie) + "," + std::to_string(error) + ")\n" +
             info->Dump());
        return S_OK;
    }
    HRESULT OnFileInCome(uint64_t cookie, IMVData* inst) override {
        Hear("OnFileInCome(" + std::to_string(cookie) + ")\n" + inst->Dump());
        return S_OK;
    }
    HRESULT OnMiniFileTransferProgress(uint64_t, uint64_t, uint64_t) override { return S_OK; }
    HRESULT OnMiniFileTransferComplete(uint64_t, int32_t, BSTR, BSTR) override { return S_OK; }
};

// A bag's dump lines by key: "key: type value".
std::map<std::string, std::string> DumpLines(IMVData* bag) {
    std::map<std::string, std::string> lines;
    std::istringstream dump(bag->Dump());
    // The key is what stands before the first colon, and the whole line is kept as the value. A
    // value with colons of its own, such as a path, therefore stays intact. If a key came twice,
    // the later line would win.
    for (std::string line; std::getline(dump, line);) lines[line.substr(0, line.find(':'))] = line;
    return lines;
}

// Makes a new, empty bag, whose reference is held by the returned pointer.
CComPtr<IMVData> Bag() {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    return bag;
}

// A device push body: {"msg_head": {"uint32_cmd"}, "msg_body": {"msg_dp_notify_body": {...}}}.
CComPtr<IMVData> DevicePush(uint32_t cmd, uint64_t din) {
    CComPtr<IMVData> body = Bag(), head = Bag(), msgBody = Bag(), notify = Bag();
    CComPtr<IMVArray> infos;
    Util::Data::CreateMVArray(&infos);
    // One empty entry is enough: it is what makes the count 1 in "OnPushMsg(43,1)".
    infos->Append(Bag());
    head->SetDWord("uint32_cmd", cmd);
    notify->SetDWord("uint32_pid", 5);
    notify->SetUInt64("uint64_din", din);
    notify->SetArray("rpt_msg_notify_info", infos);
    msgBody->SetData("msg_dp_notify_body", notify);
    body->SetData("msg_head", head);
    body->SetData("msg_body", msgBody);
    return body;
}

class EngineEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::LoginAccount account;
        account.u64TinyId = kTinyId;
        // The account is set before the host starts, so that its tiny id is already there when the
        // start needs it.
        host.login.SetAccount(kAccount, account);
        host.Start();
        host.Settle();
    }
    template <class I, class S>
    void Subscribe(S* s, IMVData* filter = nullptr) {
        host.host->Context()->SubscribeHostEvent(IID_OF(I), GUID_NULL, filter, static_cast<I*>(s));
    }
    // Asks the engine for its protocol sink on the main thread and then queries the wanted
    // interface from the result. The pointer stays null if that fails, so a caller has to check it
    // before use.
    CComPtr<SysProtoDataEvent> ProtoSink() {
        CComPtr<IUnknown> unknown;
        CComPtr<SysProtoDataEvent> sink;
        host.OnMain([&] { host.engine->GetEventSink(IID_OF(SysProtoDataEvent), 0, 0, &unknown); });
        unknown.QueryInterface(sink);
        return sink;
    }

    tests::PluginHost host{kAccount};
};

TEST_F(EngineEventsTest, DataPointArraysArriveWholeWithoutTheirEmptyBuffersAndEmptyOnesNotAtAll) {
    CComPtr<ArraySubscriber> arrays(new ArraySubscriber);
    Subscribe<NEXDataPointEvents>(arrays.get());
    uint8_t value[] = {'1'}, type[] = {'s'};
    tag_st_data_point points[2];
    // The first point has both buffers and the second an empty type buffer, so the expected
    // brackets differ only in "bufValueType".
    points[0].dwPropertyId = 7;
    points[0].bufValueData = {value, 1};
    points[0].bufValueType = {type, 1};
    points[1].dwPropertyId = 8;
    points[1].bufValueData = {value, 1};
    points[1].bufValueType = {type, 0};  // a pointer without bytes is no buffer
    tag_st_dp_source source;
    source.ddwFromDin = 42;
    NEXEngineEventSink* sink = plugin::GetEngineEventSink();
    // Three calls of which only the last may be heard: the first has a count of 0 and the second
    // has no source. Both must vanish without leaving even an empty line. The 14 equals the number
    // of characters in "set_data_point".
    sink->OnRecv(&source, "set_data_point", 14, points, 0);
    sink->OnRecv(nullptr, "set_data_point", 14, points, 2);
    sink->OnRecv(&source, "set_data_point", 14, points, 2);
    host.Settle();
    EXPECT_EQ(arrays->Heard(),
              std::vector<std::string>{"set_data_point:[dwPropertyId nRetCode bufValueData bufValueType ]"
                                       "[dwPropertyId nRetCode bufValueData ]"});
}

TEST_F(EngineEventsTest, ASubscriberHearsOnlyTheMethodsItHandles) {
    CComPtr<UnbindSubscriber> unbinds(new UnbindSubscriber);
    Subscribe<NEXDeviceEvents>(unbinds.get());
    NEXEngineEventSink* sink = plugin::GetEngineEventSink();
    const bi_str_utf8 message = "taken back";
    // All three events belong to the same interface, so the subscription alone would admit them.
    // Only the method name given in the subscriber's constructor separates the third from the
    // others.
    sink->OnSvrDeviceListChange();
    sink->OnDeviceOperationRst(42, 10, 0, 0);
    sink->OnAdminUnBind(42, 2, &message);
    host.Settle();
    EXPECT_EQ(unbinds->Heard(), std::vector<std::string>{"OnAdminUnBind(42,2,taken back)"});
}

TEST_F(EngineEventsTest, ProtocolDataOfOtherKindsIsRefusedAndDevicePushesNeedCommandOne) {
    CComPtr<PushMsgSubscriber> pushes(new PushMsgSubscriber);
    Subscribe<NEXPushEvents>(pushes.get());
    CComPtr<SysProtoDataEvent> sink = ProtoSink();
    ASSERT_TRUE(sink);
    CComPtr<IMVData> body = Bag();
    // The first two calls each get one of the two numbers wrong, which shows that both must match:
    // 0x210 with 0x90 is the accepted pair. The third has a wrong pair and no body, and gets the
    // same answer.
    EXPECT_EQ(sink->OnSysProtoDataCome(0x211, 0x90, nullptr, body), E_UNEXPECTED);
    EXPECT_EQ(sink->OnSysProtoDataCome(0x210, 0x0D, nullptr, body), E_UNEXPECTED);
    EXPECT_EQ(sink->OnSysProtoDataCome(0x211, 0x0D, nullptr, nullptr), E_UNEXPECTED);
    // A push with command 2 is also answered S_OK, though nobody hears it. The return value cannot
    // tell the two apart, so the check is on what was heard: din 43 and not 42.
    EXPECT_EQ(sink->OnSysProtoDataCome(0x210, 0x90, nullptr, DevicePush(2, 42)), S_OK);
    EXPECT_EQ(sink->OnSysProtoDataCome(0x210, 0x90, nullptr, DevicePush(1, 43)), S_OK);
    host.Settle();
    EXPECT_EQ(pushes->Heard(), std::vector<std::string>{"OnPushMsg(43,1)"});
}

TEST_F(EngineEventsTest, DeviceApiAnswersForWhatTheCoreDoesNotHave) {
    CComPtr<INEXEngine> engine;
    ASSERT_EQ(host.engine.QueryInterface(engine), S_OK);
    vx::LogCapture log;
    CComPtr<IMVArray> list;
    Util::Data::CreateMVArray(&list);
    list->Append(Bag());
    // The parameter is both input and output: a caller may pass an array of its own, which is then
    // used instead of a new one. The pointer must come back unchanged, and the entry already in
    // the list must survive.
    IMVArray* given = list.get();
    EXPECT_EQ(engine->GetDeviceList(&given), S_OK);
    EXPECT_EQ(given, list.get());
    EXPECT_EQ(list->GetCount(), 1u);  // appended to, nothing to append
    EXPECT_TRUE(log.Contains("[Server Device]List size:0", "CNEXEngine"));
    EXPECT_EQ(engine->GetDeviceList(nullptr), E_INVALIDARG);

    CComPtr<IMVData> product = Bag();
    IMVData* bag = product.get();
    // The cast is needed because the literal does not fit a signed 32-bit value, while HRESULT is
    // signed. The bag must also stay empty after the failure, with no half-written keys.
    EXPECT_EQ(engine->GetProductInfo(1234, &bag), static_cast<HRESULT>(0x80070490));
    EXPECT_TRUE(product->Keys().empty());
    // The bag passed here is valid, so the error is about device 42, which the core does not have.
    // An unknown device thus gets a different code from an unknown product.
    EXPECT_EQ(engine->GetDeviceInfo(42, &bag), E_INVALIDARG);
    EXPECT_EQ(engine->GetTinyId(nullptr), E_INVALIDARG);
}

TEST_F(EngineEventsTest, AnIncomingFileIsHeardWithItsSendersInstanceBagAndWithoutOneNotAtAll) {
    CComPtr<FileSubscriber> files(new FileSubscriber);
    Subscribe<NEXFileTransferEvents>(files.get());
    tag_st_sender_info sender;
    // Wider than 32 bits, so a cut to a dword on the way would show: 0x1234500001 is 78187069441
    // in the expected dump.
    sender.u64TargetId = 0x1234500001ULL;
    sender.stInstInfo.dwAppPid = 1022;
    sender.stInstInfo.dwInstId = 3;
    sender.stInstInfo.dwOpenAppId = 44;
    sender.stInstInfo.dwPlatform = 5;
    sender.stInstInfo.dwProductId = 66;
    sender.stInstInfo.dwSSOBid = 777;
    // Two bytes that are not text; the dump shows them as the hex digits "a1b2".
    sender.stInstInfo.bufGuid = CBIBuffer(std::string_view("\xA1\xB2"));
    NEXEngineEventSink* sink = plugin::GetEngineEventSink();
    // Without a sender there is no bag to build, so cookie 5 must leave no line at all.
    sink->OnFileInCome(5, nullptr);
    sink->OnFileInCome(6, &sender);
    host.Settle();
    EXPECT_EQ(files->Heard(), std::vector<std::string>{"OnFileInCome(6)\n"
                                                       "u64TargetId: u64 78187069441\n"
                                                       "dwAppPid: dword 1022\n"
                                                       "dwInstId: dword 3\n"
                                                       "dwOpenAppId: dword 44\n"
                                                       "dwPlatform: dword 5\n"
                                                       "dwProductId: dword 66\n"
                                                       "dwSSOBid: dword 777\n"
                                                       "bufGuid: buf a1b2\n"});
}

TEST_F(EngineEventsTest, AFileSentToAnInstanceBagsTargetIsQueriedAndCompletedWithTheTransferBag) {
    CComPtr<FileSubscriber> files(new FileSubscriber);
    Subscribe<NEXFileTransferEvents>(files.get());
    CComPtr<INEXEngineFileTransfer> engine;
    ASSERT_EQ(host.engine.QueryInterface(engine), S_OK);
    const std::string path = host.dir.Path() + "/a.txt";
    // The temporary stream is closed at the end of this statement, so all five bytes are on disk
    // before the engine opens the file. They are the 5 in "u64FileSize" below.
    std::ofstream(path) << "hello";
    const std::wstring widePath = Util::Convert::Utf8ToWS(path);
    CComPtr<IMVBuffer> withFile;
    Util::Data::CreateMVBuffer(&withFile);
    const uint8_t bytes[] = {7, 8};
    withFile->SetContent(bytes, sizeof bytes);

    CComPtr<IMVData> inst = Bag();
    uint64_t id = 0;
    EXPECT_EQ(engine->SendFileToTarget(nullptr, widePath.c_str(), L"docs", withFile, &id), E_INVALIDARG);
    EXPECT_EQ(engine->SendFileToTarget(inst, widePath.c_str(), L"docs", withFile, nullptr), E_INVALIDARG);
    // S_OK alone does not mean that a transfer began. A caller must also look at the id, which
    // stays 0 here.
    EXPECT_EQ(engine->SendFileToTarget(inst, widePath.c_str(), L"docs", withFile, &id), S_OK);
    EXPECT_EQ(id, 0u);  // no "u64TargetId": the core starts no session
    inst->SetUInt64("u64TargetId", 0x1234500001ULL);
    EXPECT_EQ(engine->SendFileToTarget(inst, widePath.c_str(), L"docs", withFile, &id), S_OK);
    ASSERT_NE(id, 0u);

    EXPECT_EQ(engine->QuerySessionInfo(id, nullptr), E_INVALIDARG);
    // With a null pointer passed in, the engine makes the bag and hands its reference to the
    // caller. Attach takes that reference over without adding another, so the bag is released
    // exactly once.
    IMVData* info = nullptr;
    ASSERT_EQ(engine->QuerySessionInfo(id, &info), S_OK);
    CComPtr<IMVData> owned;
    owned.Attach(info);
    const std::pair<const char*, std::string> keys[] = {
        {"strFilePath", "strFilePath: str \"" + path + "\""},
        {"bufFileKey", "bufFileKey: buf "},
        {"strBussinessName", "strBussinessName: str \"docs\""},
        {"nTransferType", "nTransferType: int 4"},
        {"u64FileSize", "u64FileSize: u64 5"},
        {"bufWithFile", "bufWithFile: buf 0708"},
    };
    const std::map<std::string, std::string> lines = DumpLines(info);
    // The count rules out extra keys, and the loop below then checks each expected one.
    EXPECT_EQ(lines.size(), std::size(keys));
    for (const auto& [key, line] : keys) {
        // Looking the key up first makes a missing one a readable mismatch, where at() alone would
        // throw and end the test.
        EXPECT_EQ(lines.count(key) ? lines.at(key) : "(missing)", line) << key;
    }

    // The completion carries the same bag.
    plugin::GetEngineEventSink()->OnTransferComplete(id, 77);
    host.Settle();
    const std::string heard = "OnTransferComplete(" + std::to_string(id) + ",77)\n" + info->Dump();
    const std::vector<std::string> all = files->Heard();
    // Searches for the line instead of comparing the whole list, because the transfer itself may
    // have reported something of its own. The bag was fetched before the completion, so a match
    // also shows that the record did not change in between.
    EXPECT_NE(std::find(all.begin(), all.end(), heard), all.end()) << heard;

    // A download's record holds the file key it was given.
    LiteTransfer::FileKey key;
    key.strFileIndex = "file-9";
    key.strFileName = "b.txt";
    key.uFileSize = 12;
    key.u64UploaderId = 42;
    const std::string keyBytes = LiteTransfer::SerializeFileKey(key);
    CComPtr<IMVBuffer> keyBuf;
    Util::Data::CreateMVBuffer(&keyBuf);
    // The serialized key is binary, so its size is passed along instead of relying on a
    // terminator.
    keyBuf->SetContent(reinterpret_cast<const uint8_t*>(keyBytes.data()),
                       static_cast<uint32_t>(keyBytes.size()));
    uint64_t download = 0;
    ASSERT_EQ(engine->DownloadFileFTN(keyBuf, 0, &download), S_OK);
    CComPtr<IMVData> downloadInfo = Bag();
    // This time the caller's own bag is passed in and filled, so there is no new reference to take
    // over as there was with the upload.
    IMVData* given = downloadInfo.get();
    ASSERT_EQ(engine->QuerySessionInfo(download, &given), S_OK);
    // The record must hold the serialized bytes exactly as given, hence the comparison of their
    // hex form.
    EXPECT_EQ(
        DumpLines(downloadInfo)["bufFileKey"],
        "bufFileKey: buf " + vx::ToHex({reinterpret_cast<const uint8_t*>(keyBytes.data()), keyBytes.size()}));

    // No transfer may still hash or wait when the process ends.
    engine->CancelFileTransfer(id);
    engine->CancelFileTransfer(download);
    // Moves the host's clock far ahead, so that whatever still waits on it comes due while the
    // host is alive.
    host.clock->Advance(120000);
}

TEST_F(EngineEventsTest, EventsPostedBeforeUninitAreDropped) {
    CComPtr<apps::DeviceSubscriber> devices(new apps::DeviceSubscriber);
    Subscribe<NEXDeviceEvents>(devices.get());
    // The main loop is held until both events are posted; then the engine shuts down there, before
    // their deliveries run.
    std::promise<void> open;
    // A shared future can be copied into the posted lambda, which a plain one cannot.
    std::shared_future<void> opened = open.get_future().share();
    std::promise<void> holding;
    // Posted before the events, so it is ahead of them in the main loop. It captures the promise
    // by reference, which works because the promise lives until the test ends and the task has
    // finished by then.
    Util::Misc::GetMainThreadLoop()->Post([this, &holding, opened] {
        holding.set_value();
        opened.wait();
        host.engine->Uninit();
    });
    // After this wait the main thread is known to be inside the task. The two events that follow
    // can only queue up behind it and are still undelivered when Uninit runs.
    holding.get_future().wait();
    plugin::GetEngineEventSink()->OnSvrDeviceListChange();
    plugin::GetEngineEventSink()->OnDeviceOperationRst(42, 10, 0, 0);
    // Must come before Settle, since the main thread stays blocked until the promise is set.
    open.set_value();
    host.Settle();
    // An event raised after the shutdown must be dropped too, not only those that were already
    // queued.
    plugin::GetEngineEventSink()->OnSvrDeviceListChange();
    host.Settle();
    EXPECT_TRUE(devices->Heard().empty());
}

TEST(DataPointSequenceTest, ASequenceIsThePropertyTheTinyIdAndADigest) {
    // Needs no host, as the sequence is built from the two arguments. Only the digest's shape is
    // checked, 32 hex digits in either case, not its value.
    const std::string seq = plugin::MakeDataPointSequence(10003, kTinyId);
    EXPECT_TRUE(std::regex_match(seq, std::regex("10003_900000000000001_[0-9a-fA-F]{32}"))) << seq;
}

}  // namespace
