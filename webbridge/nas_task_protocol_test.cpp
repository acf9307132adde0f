/*
 * Plays the device, the CGI server and the file-transfer engine towards the manager and checks how
 * tasks move through their statuses. A device message is JSON that Deliver wraps in a data point;
 * the manager finds the task by its key, updates the record and tells the subscriber, which keeps
 * each event as a line of text. A push takes the longer way, through a counted request and its
 * reply. Transfer events find their task by cookie instead, so an incoming file has to be
 * announced with OnFileInCome before its completion can finish a download.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "webbridge/nas_device_messages.h"
#include "webbridge/nas_task_mgr_for_din.h"
#include "webbridge/testing/task_mgr_handle.h"
#include "webbridge/testing/task_test_host.h"

namespace webbridge {
namespace {

using testing::TaskHeard;
using testing::TaskMgrHandle;
using testing::TaskTestHost;
using namespace NEXTask;

constexpr uint64_t kDin = 9001;

class TaskProtocolTest : public ::testing::Test {
protected:
    void SetUp() override { host.Subscribe(heard); }
    // The folder dl is named here but not created; the test that lets files land creates it first.
    std::wstring AddDownload(const wchar_t* remote) {
        NASTaskMap out;
        mgr->AddDownloadTasks(Util::Convert::Utf8ToWS(host.Path("dl")), {{remote, 0, 5}}, &out);
        return out.begin()->first;
    }
    std::wstring AddUpload(const std::string& name) {
        std::ofstream(host.Path(name)) << "content";
        NASTaskMap out;
        mgr->AddUploadTasks(L"/share", {Util::Convert::Utf8ToWS(host.Path(name))}, &out);
        return out.begin()->first;
    }
    // The local map is gone on return, so m_keep holds the reference for the caller. The next call
    // replaces it, so use the pointer before asking for another record.
    IMVData* Record(const std::wstring& key) {
        NASTaskMap out;
        uint32_t f = 0, s = 0, c = 0;
        mgr->QueryTaskList(0, &out, &f, &s, &c);
        m_keep = out[key];
        return m_keep.get();
    }
    int16_t Status(const std::wstring& key) { return GetTaskShort(Record(key), task_key::kStatus); }
    // Delivers `json` as the device's data point.
    HRESULT Deliver(const std::string& json, uint64_t din = kDin, uint32_t property = kStoragePropertyId) {
        CComPtr<IMVData> point;
        Util::Data::CreateMVData(&point);
        point->SetDWord("dwPropertyId", property);
        // The JSON goes in as bytes with a length and without a closing zero, so the receiver has
        // to go by the size.
        point->SetBuf("bufValueData", reinterpret_cast<const uint8_t*>(json.data()), static_cast<uint32_t>(json.size()));
        return mgr->OnAckDataPoint(din, 0, 0, point);
    }
    static std::string K(const std::wstring& key) { return Util::Convert::Utf8FromWS(key); }
    // In these reports status 1 is progress and 2 means the device is done with its part; a ret
    // other than 0 turns the latter into a failure. The max is fixed at 100.
    std::string Report(const std::wstring& key, int status, uint64_t progress, int ret = 0) {
        return "{\"subid\":1004,\"task_key\":\"" + K(key) + "\",\"status\":" + std::to_string(status) +
               ",\"progress\":" + std::to_string(progress) + ",\"max\":100,\"ret\":" + std::to_string(ret) + "}";
    }
    // Gives the lines heard after the first `from`, so a test can look at the effect of a single
    // step. The min keeps the start within the list.
    std::vector<std::string> HeardSince(size_t from) {
        const std::vector<std::string> all = heard->Heard();
        return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
    }

    TaskTestHost host;
    CComPtr<TaskHeard> heard{new TaskHeard};
    TaskMgrHandle mgr{kDin, L"admin"};
    CComPtr<IMVData> m_keep;
};

TEST_F(TaskProtocolTest, AReportIsTheMessageItselfOrEachOfItsTasks) {
    const std::wstring a = AddDownload(L"a.bin");
    const std::wstring b = AddDownload(L"b.bin");
    struct Case {
        std::string json;
        std::vector<std::string> heard;
    };
    const std::string ka = K(a), kb = K(b);
    // The rows run in order on the same two tasks, so each builds on the state the earlier ones
    // left; moving one changes the results. A progress line reads key, type, progress/max and
    // speed. The speed stays 0 with type 1 because the clock does not advance. The second row
    // shows that an empty tasks array falls back to the task named in the message itself.
    const Case cases[] = {
        {Report(a, 1, 10), {"progress " + ka + " 1 10/100 0"}},
        {"{\"subid\":1004,\"tasks\":[],\"task_key\":\"" + ka + "\",\"status\":1,\"progress\":20,\"max\":100}",
         {"progress " + ka + " 1 20/100 0"}},
        {"{\"subid\":1004,\"tasks\":[{\"task_key\":\"" + ka + "\",\"status\":1,\"progress\":30,\"max\":100},{\"task_key\":\"" +
             kb + "\",\"status\":1,\"progress\":5,\"max\":9}]}",
         {"progress " + ka + " 1 30/100 0", "progress " + kb + " 1 5/9 0"}},
        {Report(a, 1, 30), {}},                        // progress that does not grow
        {Report(L"nobody", 1, 50), {}},                // no such task
        {"{\"subid\":1005,\"task_key\":\"" + ka + "\"}", {}},  // another subid
        {"not json", {}},
        {"[1004]", {}},
        {Report(a, 2, 100), {"progress " + ka + " 1 100/100 0", "status " + ka + " 6"}},
        {Report(a, 2, 100), {}},  // the file already comes: nothing
        {Report(a, 2, 100, 5), {"status " + ka + " 8"}},
        {Report(a, 2, 100, 5), {"status " + ka + " 8"}},  // told again: a failure is no final state
    };
    for (const Case& c : cases) {
        const size_t before = heard->Heard().size();
        EXPECT_EQ(Deliver(c.json), S_OK);
        EXPECT_EQ(HeardSince(before), c.heard) << c.json;
    }
    // Progress had reached 100, yet the record ends at 0. This matters because only growing
    // progress is reported: with 100 left in place, later reports up to 100 would pass unheard.
    EXPECT_EQ(GetTaskU64(Record(a), task_key::kProgress), 0u);
    // Other devices' and properties' points are not ours; a point without a value is refused.
    const size_t before = heard->Heard().size();
    // Points of another device or property are ignored with S_OK, not refused. The error is kept
    // for a point of this device and property that lacks its value.
    EXPECT_EQ(Deliver(Report(b, 1, 8), kDin + 1), S_OK);
    EXPECT_EQ(Deliver(Report(b, 1, 8), kDin, 90001), S_OK);
    CComPtr<IMVData> empty;
    Util::Data::CreateMVData(&empty);
    empty->SetDWord("dwPropertyId", kStoragePropertyId);
    EXPECT_EQ(mgr->OnAckDataPoint(kDin, 0, 0, empty), E_INVALIDARG);
    EXPECT_EQ(HeardSince(before), std::vector<std::string>{});
}

TEST_F(TaskProtocolTest, AFailedStartFailsARunningDownloadButNotACancelledOne) {
    const std::wstring running = AddDownload(L"a.bin");
    const std::wstring cancelled = AddDownload(L"b.bin");
    const std::wstring upload = AddUpload("c.bin");
    mgr->CancelTask(cancelled);
    // The same list of failed tasks goes into all three answers, so only the subid and ret decide
    // whether it counts. It takes subid 1001, the answer to a start, together with a ret other
    // than 0.
    const std::string failed = "\"failed_tasks\":[{\"task_key\":\"" + K(running) + "\"},{\"task_key\":\"" +
                               K(cancelled) + "\"},{\"task_key\":\"" + K(upload) + "\"}]";
    Deliver("{\"subid\":1002,\"ret\":-9998," + failed + "}");
    EXPECT_EQ(Status(running), TaskStatus_DownDev2Ser) << "a cancel answer changes nothing";
    Deliver("{\"subid\":1001,\"ret\":0," + failed + "}");
    EXPECT_EQ(Status(running), TaskStatus_DownDev2Ser);
    Deliver("{\"subid\":1001,\"ret\":-9998," + failed + "}");
    EXPECT_EQ(Status(running), TaskStatus_Failed);
    EXPECT_EQ(Status(cancelled), TaskStatus_Cancel);
    // The upload fails as well, although a start request concerns downloads: the list is applied
    // by key and status, not by direction. Of the three tasks, just the cancelled one keeps its
    // status.
    EXPECT_EQ(Status(upload), TaskStatus_Failed);
}

TEST_F(TaskProtocolTest, APushAsksForOneValueMoreThanAreOutstanding) {
    // Builds the push notice with one entry for each property id given, so a push can name the
    // same property twice.
    auto push = [this](std::vector<uint32_t> properties) {
        CComPtr<IMVArray> notices;
        Util::Data::CreateMVArray(&notices);
        for (uint32_t p : properties) {
            CComPtr<IMVData> notice;
            Util::Data::CreateMVData(&notice);
            notice->SetDWord("uint32_propertyid", p);
            notices->Append(notice);
        }
        mgr->OnPushMsg(kDin, notices);
    };
    push({90001});
    EXPECT_EQ(mgr->RequestedValueCount(), 0u);
    push({90002, 90002});
    EXPECT_EQ(mgr->RequestedValueCount(), 1u) << "one request for a push naming 90002 twice";
    push({90002});
    // One value was still outstanding, so this push asks for 1 + 1 = 2 and the total becomes 1 + 2
    // = 3. Asking for more than one covers the values of earlier pushes that have not been fetched
    // yet.
    EXPECT_EQ(mgr->RequestedValueCount(), 3u);
    // Another device's push has no effect, even with no list at all; the count of 2 further down
    // would show a change.
    mgr->OnPushMsg(kDin + 1, nullptr);

    const std::wstring a = AddDownload(L"a.bin");
    CComPtr<IMVData> request;
    Util::Data::CreateMVData(&request);
    request->SetStr("ReqType", L"reqtype_getdp");
    const std::string value = Report(a, 1, 40);
    std::string escaped;
    // The report travels as a JSON string inside the JSON reply, so its quotes need a backslash.
    // Escaping quotes is enough here because the report holds no backslash itself.
    for (char c : value) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    const std::string reply = "{\"ret\":0,\"list\":[{\"id\":90001,\"val_list\":[]},{\"id\":90002,\"val_list\":[{\"value\":\"" +
                              escaped + "\"}]}]}";
    mgr->OnCgiResult(1, 1, Util::Convert::Utf8ToWS(reply), request);
    // The reply brought one value, so 3 - 1 = 2 are still outstanding. The entry for 90001 with
    // its empty list takes nothing off.
    EXPECT_EQ(mgr->RequestedValueCount(), 2u);
    EXPECT_EQ(GetTaskU64(Record(a), task_key::kProgress), 40u);
    // A failure and a reply of another kind change nothing.
    mgr->OnCgiResult(1, 0, L"", request);
    request->SetStr("ReqType", L"ReqType_Other");
    mgr->OnCgiResult(1, 1, Util::Convert::Utf8ToWS(reply), request);
    EXPECT_EQ(mgr->RequestedValueCount(), 2u);
}

TEST(NasDeviceMessagesTest, TheCgiDataAsksForNumValuesOfTheStorageProperty) {
    EXPECT_EQ(BuildGetDataPointData(3), "{\"data\":[{\"num\":\"3\",\"propertyid\":90002,\"type\":\"1\"}]}");
    // The second entry's val_list is a number, which ends the parsing there. What was read before
    // it is kept, and the y behind it is lost although its own entry is well formed.
    const auto stops = ParseGetDataPointReply(
        "{\"ret\":0,\"list\":[{\"id\":90002,\"val_list\":[{\"value\":\"x\"}]},{\"id\":90002,\"val_list\":5},"
        "{\"id\":90002,\"val_list\":[{\"value\":\"y\"}]}]}");
    ASSERT_TRUE(stops);
    EXPECT_EQ(*stops, (std::vector<std::vector<std::string>>{{"x"}})) << "a list that is no array ends the reply";
    // These replies give no result at all, unlike the one above that broke off midway: ret is not
    // 0, the list is missing, the root is an array, or the list is an object.
    for (const char* bad : {"{\"ret\":1,\"list\":[]}", "{\"ret\":0}", "[]", "{\"ret\":0,\"list\":{}}"}) {
        EXPECT_FALSE(ParseGetDataPointReply(bad)) << bad;
    }
}

// Adds nothing to the fixture; it gives the transfer tests a suite name of their own with the same
// helpers.
class TaskTransferTest : public TaskProtocolTest {};

TEST_F(TaskTransferTest, AnUploadGoesThroughItsTwoLegsAndEndsInAMessage) {
    const std::wstring key = AddUpload("photo.png");
    const uint64_t cookie = host.engine->u64NextCookie;
    host.clock->Advance(100);
    // 100 ms after the start is too early for a speed, so this goes out as type 1 with 0. The next
    // event comes at 700 ms with 70 units, and 70 / 0.7 s = 100 goes out as type 3.
    mgr->OnTransferProgress(cookie, 10, 70);
    host.clock->Advance(600);
    mgr->OnTransferProgress(cookie, 70, 70);
    mgr->OnTransferComplete(cookie, 0, nullptr);
    Deliver(Report(key, 2, 100));
    const std::string k = K(key);
    // The engine's completion ends just the first leg: the subscriber hears it as complete, then
    // status 4. Success and the conversation message wait for the device's own report, which
    // brings status 7.
    EXPECT_EQ(heard->Heard(), (std::vector<std::string>{"progress " + k + " 1 10/70 0", "progress " + k + " 3 70/70 100",
                                                       "complete " + k + " 0", "status " + k + " 4",
                                                       "status " + k + " 7"}));
    EXPECT_EQ(host.messages->vecTexts, std::vector<std::string>{std::to_string(kDin) + " up photo.png to "});
    mgr->OnTransferComplete(cookie, 0, nullptr);
    EXPECT_EQ(heard->Heard().size(), 5u) << "the cookie is gone";
}

TEST_F(TaskTransferTest, ACancelledUploadStaysCancelledWhateverItsCompletion) {
    // Both a good completion and a failed one are tried, since neither may overwrite the cancel.
    for (int32_t error : {0, 3}) {
        const std::wstring key = AddUpload("c" + std::to_string(error));
        const uint64_t cookie = host.engine->u64NextCookie;
        // The transfer's completion may overtake the cancel the engine got.
        SetTaskShort(Record(key), task_key::kStatus, TaskStatus_Cancel);
        // The status was written straight into the record, so the engine's cookie still leads to
        // this task and the completion does reach it. Cancelling through the manager would not
        // show this order of events. Not even a complete line may be heard.
        const size_t before = heard->Heard().size();
        mgr->OnTransferComplete(cookie, error, nullptr);
        EXPECT_EQ(Status(key), TaskStatus_Cancel) << error;
        EXPECT_EQ(HeardSince(before), std::vector<std::string>{}) << error;
    }
}

TEST_F(TaskTransferTest, ADownloadLandsUnderTheFirstFreeNameOrFailsWhenItCannotMove) {
    // Both report.pdf and report (1).pdf are taken, so the received file has to land as report
    // (2).pdf, with the two old files left alone.
    std::filesystem::create_directories(host.Path("dl"));
    std::ofstream(host.Path("dl/report.pdf")) << "old";
    std::ofstream(host.Path("dl/report (1).pdf")) << "old";
    const std::wstring key = AddDownload(L"docs\\report.pdf");
    const std::wstring other = AddDownload(L"docs\\report.pdf");
    std::ofstream(host.Path("recv.tmp")) << "new";
    // One transfer names two tasks, and the order matters. Both move to the second leg and other
    // is given the cookie too, but the completion finishes the last one named, which is key.
    const std::string extra = "{\"datapoint\":[{\"task_key\":\"" + K(other) + "\"},{\"task_key\":\"" + K(key) + "\"}]}";
    host.engine->SetTransferInfo(500, host.Path("recv.tmp"), 3, extra);
    CComPtr<IMVData> inst;
    Util::Data::CreateMVData(&inst);
    inst->SetUInt64("u64TargetId", kDin);
    // Neither task had a report that the device was done; the incoming file alone takes them from
    // the first leg to the second.
    mgr->OnFileInCome(500, inst);
    EXPECT_EQ(Status(key), TaskStatus_DownSer2PC);
    EXPECT_EQ(Status(other), TaskStatus_DownSer2PC);
    EXPECT_EQ(GetTaskU64(Record(other), task_key::kCookie), 500u);
    mgr->OnTransferComplete(500, 0, nullptr);  // no information: the cookie stays
    // The completion above had no information and so left the cookie usable for this one. The
    // lambda returns a smart pointer whose temporary lives until the call ends, so the bare
    // pointer handed over stays valid.
    mgr->OnTransferComplete(500, 0, [&] {
        CComPtr<IMVData> info;
        host.engine->QuerySessionInfo(500, &info);
        return info;
    }());
    EXPECT_EQ(Status(key), TaskStatus_Success) << "the last named task finishes";
    EXPECT_EQ(Status(other), TaskStatus_DownSer2PC);
    std::ifstream in(host.Path("dl/report (2).pdf"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "new");
    EXPECT_EQ(host.messages->vecTexts.back(), std::to_string(kDin) + " down report.pdf from ");

    // A received file that cannot be moved leaves the task failed, and the file where it was.
    const std::wstring third = AddDownload(L"x.bin");
    std::filesystem::remove_all(host.Path("dl"));
    // With a plain file in place of the folder nothing can be moved into dl, so the transfer
    // succeeds but placing the file fails.
    std::ofstream(host.Path("dl")) << "a file where the folder was";
    std::ofstream(host.Path("recv2.tmp")) << "new";
    host.engine->SetTransferInfo(501, host.Path("recv2.tmp"), 3, "{\"datapoint\":[{\"task_key\":\"" + K(third) + "\"}]}");
    mgr->OnFileInCome(501, inst);
    CComPtr<IMVData> info;
    host.engine->QuerySessionInfo(501, &info);
    mgr->OnTransferComplete(501, 0, info);
    EXPECT_EQ(Status(third), TaskStatus_Failed);
    // The received file must still be there after the failure, as it is the only copy of the data.
    EXPECT_TRUE(std::filesystem::exists(host.Path("recv2.tmp")));
}

TEST_F(TaskTransferTest, ASubscriberHearsOnlyTheEventsItsNamesAccept) {
    // This subscriber accepts two event names, so the completion passes it by and it hears two
    // lines. The fixture's subscriber, made without names, hears all three.
    CComPtr<TaskHeard> statusOnly{new TaskHeard({L"OnTaskTransferProgress", L"OnTaskStatuschange"})};
    host.Subscribe(statusOnly);
    const std::wstring key = AddUpload("a.zip");
    mgr->OnTransferProgress(host.engine->u64NextCookie, 1, 2);
    mgr->OnTransferComplete(host.engine->u64NextCookie, 0, nullptr);
    const std::string k = K(key);
    EXPECT_EQ(statusOnly->Heard(), (std::vector<std::string>{"progress " + k + " 1 1/2 0", "status " + k + " 4"}));
    EXPECT_EQ(heard->Heard().size(), 3u);
}

}  // namespace
}  // namespace webbridge
